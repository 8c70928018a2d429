#pragma once
// What the commands need of the application shell: the main loop, native dialogs, the one event to the
// page, the main window, the desktop's default handlers and the page's resource table. The shell above
// the application (shell/, the GTK window) provides the real one; the test harness a scripted one with the
// same shape.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "updater/resources.hpp"

namespace velkaris::app {

// A native confirmation dialog (warning kind) with two custom buttons.
struct ConfirmDialog {
  std::string title;
  std::string message;
  std::string confirm_label;
  std::string cancel_label;
};

// A native file-open dialog picking one file, with one filter.
struct FileDialog {
  std::string filter_name;                  // e.g. "Codex 配置"
  std::vector<std::string> filter_extensions;  // e.g. {"toml"}
};

struct Shell {
  // Runs `task` on the main loop (the thread that owns the window) and returns at once; any thread.
  std::function<void(std::function<void()> task)> post;

  // Shows the dialog parented to the main window and blocks the calling worker until it ends: true for the
  // confirming button, false for the declining button or a dismissal, nullopt when no answer ever arrives.
  // Never called on the main thread.
  std::function<std::optional<bool>(const ConfirmDialog&)> confirm;

  // Shows the file dialog and blocks the calling worker: the picked file, an empty optional inside when the
  // user cancelled, or nullopt when no answer ever arrives. Never called on the main thread.
  std::function<std::optional<std::optional<std::filesystem::path>>(const FileDialog&)> choose_file;

  // Delivers an event to the page (main thread only).
  std::function<void(std::string_view name, const json::Json& payload)> emit;

  // Shows the main window and gives it focus, ignoring failures (main thread only).
  std::function<void()> show_window;

  // Opens an address with the desktop's default handler, without waiting for it.
  std::function<Status(std::string_view uri)> open_uri;

  // Opens a file in the desktop's default text editor, without waiting for it.
  std::function<Status(const std::filesystem::path& file)> open_in_editor;

  // The resource table of the page's web view, shared with the shell's updater commands (the update
  // check keeps a found update there). Any thread.
  std::shared_ptr<updater::ResourceTable> resources = std::make_shared<updater::ResourceTable>();

  // Whether the shell's updater may put an update in place of the running executable here, or why not
  // (updater::replaceable). Unset: a shell whose install decides for itself. Any thread.
  std::function<Status()> replaceable;
};

}  // namespace velkaris::app
