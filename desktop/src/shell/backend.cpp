/*
 * Fills the application's shell interface with callbacks onto the window, the main loop and GIO,
 * and gathers the page's commands in one table. Dialog callbacks make the calling worker wait for
 * the main loop, while events and showing go straight to the window. GIO launch errors come back
 * as a failed Status.
 */
#include "shell/backend.hpp"

#include <string>

#include <gio/gio.h>

#include "app/app.hpp"
#include "shell/dialogs.hpp"
#include "shell/main_loop.hpp"
#include "shell/script_engine.hpp"

namespace velkaris::shell {

namespace {

// Takes ownership of `error`, which may be null; its message is copied before it is freed.
Status failed(GError* error, std::string_view fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : std::string(fallback);
  if (error != nullptr) g_error_free(error);
  return fail(text);
}

// The desktop's default handler for the address, through GIO (never a program found by name).
Status open_uri(std::string_view uri) {
  GError* error = nullptr;
  GAppLaunchContext* context = launch_context();
  // The copy supplies the terminating NUL that a string_view does not promise.
  const bool launched = g_app_info_launch_default_for_uri(std::string(uri).c_str(), context, &error);
  g_object_unref(context);
  if (launched) return {};
  return failed(error, "no application opens this address");
}

// The desktop's default application for plain text, given the one file.
Status open_in_editor(const std::filesystem::path& file) {
  GAppInfo* editor = g_app_info_get_default_for_type("text/plain", FALSE);
  if (editor == nullptr) return fail(std::string("no default text editor"));
  GFile* target = g_file_new_for_path(file.c_str());
  // A one-element list on the stack: the launch only reads it, so just `target` needs releasing.
  GList files{target, nullptr, nullptr};
  GError* error = nullptr;
  GAppLaunchContext* context = launch_context();
  const bool launched = g_app_info_launch(editor, &files, context, &error);
  g_object_unref(context);
  g_object_unref(target);
  g_object_unref(editor);
  if (launched) return {};
  return failed(error, "the text editor did not start");
}

}  // namespace

app::Shell make_shell(Window& window, std::shared_ptr<updater::Commands> updates) {
  GtkWindow* parent = window.gtk_window();
  app::Shell shell;
  shell.post = post_to_main;
  WhenShown when_shown = window.when_shown();
  // The dialog callbacks hold copies of the parent pointer and the gate, whereas `emit` and
  // `show_window` below refer to the window itself.
  shell.confirm = [parent, when_shown](const app::ConfirmDialog& dialog) {
    return confirm(parent, when_shown, dialog);
  };
  shell.choose_file = [parent, when_shown](const app::FileDialog& dialog) {
    return choose_file(parent, when_shown, dialog);
  };
  shell.emit = [&window](std::string_view name, const json::Json& payload) { window.emit(name, payload); };
  shell.show_window = [&window] { window.show(); };
  shell.open_uri = open_uri;
  shell.open_in_editor = open_in_editor;
  app::use_updater(shell, updates);
  return shell;
}

updater::Host updater_host(const Window& window) {
  return updater::Host{.post = post_to_main, .emit = window.events()};
}

void add_commands(app::CommandTable& table, Window& window, std::shared_ptr<updater::Commands> updates) {
  window.add_commands(table);
  app::add_updater_commands(table, std::move(updates));
  // Comes last, so both groups of commands are in the table before page messages reach it.
  window.use_commands(table);
}

}  // namespace velkaris::shell
