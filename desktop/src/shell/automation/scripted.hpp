#pragma once
// Test build only (`velkaris-automation`): a WebDriver client cannot press a GTK button, so the native
// dialogs take their answers from a queue file, and the desktop's default handlers are recorded instead
// of run, so a test never opens a browser or an editor.

#include <filesystem>
#include <optional>

#include "app/shell.hpp"

namespace velkaris::shell {

struct ScriptedSettings {
  // VELKARIS_IPC_DIALOG_FILE: JSON lines as the harness takes them ({"dialog": "confirm", "answer": true},
  // {"dialog": "file", "answer": "/path"}); each dialog takes and removes the first line of its kind, and
  // with none queued it ends without an answer. Every dialog asked is appended to the same path plus
  // ".log" with its texts and the answer it got. Unset: the real dialogs.
  std::optional<std::filesystem::path> dialog_file;
  // VELKARIS_IPC_OPEN_LOG: addresses and files the desktop would have opened, as JSON lines
  // ({"open": URI}, {"edit": PATH}). Unset: dropped. Nothing is ever opened.
  std::optional<std::filesystem::path> open_log;
};

ScriptedSettings scripted_settings_from_env();

// `shell` with its dialogs and default handlers replaced as `settings` says.
app::Shell scripted(app::Shell shell, const ScriptedSettings& settings);

}  // namespace velkaris::shell
