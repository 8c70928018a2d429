// The process entry: one GTK application with a fixed identifier, so a second launch only forwards its
// configuration links to the running instance and shows its window.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "app/app.hpp"
#include "settings/settings.hpp"
#include "shell/backend.hpp"
#include "shell/icon.hpp"
#include "shell/rendering.hpp"
#include "shell/script_engine.hpp"
#include "shell/window.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"
#include "updater/commands.hpp"
#ifdef VELKARIS_AUTOMATION
#include "shell/automation/scripted.hpp"
#include "test_settings/test_settings.hpp"
#endif

namespace {

using namespace velkaris;

struct Runtime {
  GtkApplication* application = nullptr;
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // as the process was started, without argv[0]
  std::unique_ptr<shell::Window> window;
  std::shared_ptr<updater::Commands> updates;  // the shell's updater, whose commands the page calls
  std::unique_ptr<app::App> app;
  shell::Acceleration acceleration = shell::Acceleration::engine_default;
  int status = 0;
  bool automation = false;  // test build only: started by a WebDriver client
};

// Replaces the process with a fresh start of the same executable with the same arguments, without the
// launch links (they were taken already).
Status restart(GApplication* application, const Runtime& runtime) {
  // The name on the session bus goes first and synchronously: otherwise the new process could still find
  // it held by this one and only forward its launch to an instance that is gone.
  if (GDBusConnection* bus = g_application_get_dbus_connection(application)) {
    GVariant* released = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", g_application_get_application_id(application)), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    if (released != nullptr) g_variant_unref(released);
  }
  return platform::replace_process(runtime.executable,
                                   platform::restart_arguments(runtime.arguments, settings::link_scheme));
}

// The web view's own data (the page's local storage) lives below the data folder, which setup has made.
std::filesystem::path webview_dir() {
  auto data = platform::data_dir();
  return data ? *data / "webview" : std::filesystem::path();
}

// The first launch builds the window and the application; every later one (a second launch forwarded
// here, or a link opened while running) hands over its links and shows the window.
void launch(Runtime& runtime, std::vector<std::string> links) {
  if (runtime.app) {
    if (!links.empty()) runtime.app->open_urls(json::Json(links));
    runtime.app->second_instance();
    return;
  }
  if (runtime.window) return;  // setup failed; the loop is ending
#ifdef VELKARIS_AUTOMATION
  // The test build: driven by WebDriver when asked, test settings from the environment, scripted dialogs.
  const app::Overrides overrides = test_settings::overrides_from_env();
#else
  const app::Overrides overrides;
#endif
  updater::Setup updates{
      .settings = app::update_settings(overrides),
      .executable = runtime.executable,
      .restart = [&runtime] { return restart(G_APPLICATION(runtime.application), runtime); },
      .judged_as = overrides.update_user,
  };
  // The window comes first (setup's dialogs and links need it), its web view only after setup: a failed
  // start writes nothing into the data folder.
#ifdef VELKARIS_AUTOMATION
  runtime.window = std::make_unique<shell::Window>(runtime.application, runtime.automation, runtime.acceleration);
#else
  runtime.window = std::make_unique<shell::Window>(runtime.application, runtime.acceleration);
#endif
  runtime.updates = std::make_shared<updater::Commands>(std::move(updates), shell::updater_host(*runtime.window));
  app::Shell services = shell::make_shell(*runtime.window, runtime.updates);
#ifdef VELKARIS_AUTOMATION
  services = shell::scripted(std::move(services), shell::scripted_settings_from_env());
#endif
  auto app = app::App::setup(std::move(services), std::move(links), overrides);
  if (!app) {
    std::fprintf(stderr, "%s failed to start: %s\n", std::string(settings::product_name).c_str(),
                 app.error().c_str());
    runtime.status = 1;
    g_application_quit(G_APPLICATION(runtime.application));
    return;
  }
  runtime.app = std::move(*app);
  // Every command the page may send is in the application's one table from now on.
  shell::add_commands(runtime.app->commands(), *runtime.window, runtime.updates);
  runtime.window->load_page(webview_dir());
}

// Of the opened files, the configuration links (the only kind the desktop entry registers).
std::vector<std::string> links_of(GFile** files, gint count) {
  std::vector<std::string> links;
  for (gint i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    char* scheme = uri != nullptr ? g_uri_parse_scheme(uri) : nullptr;
    if (scheme != nullptr && g_ascii_strcasecmp(scheme, std::string(settings::link_scheme).c_str()) == 0) {
      links.emplace_back(uri);
    }
    g_free(scheme);
    g_free(uri);
  }
  return links;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, and before GTK does: how the window draws, and the environment this process
  // and the web engine's processes start with.
  shell::limit_script_tiers();
  Runtime runtime;
  runtime.acceleration = shell::choose_acceleration(shell::rendering_facts());
  shell::prepare_process_drawing(runtime.acceleration);
  // Read now: once an update is installed over the executable, the system names the old one as deleted.
  runtime.executable = platform::own_executable().value_or(std::filesystem::path(argc > 0 ? argv[0] : ""));
  // A link carries its key: it leaves the command line that every local user can read at once, and only
  // the copies are used from here on (a second launch too, while it hands its links over).
  runtime.arguments = platform::take_arguments(
      argc, argv, [](std::string_view arg) { return platform::is_link(arg, settings::link_scheme); });
  std::string program = argc > 0 ? argv[0] : "";
  std::vector<std::string> copies = runtime.arguments;
  std::vector<char*> kept{program.data()};
  for (std::string& arg : copies) {
#ifdef VELKARIS_AUTOMATION
    // The argument a WebDriver client names in its session's browser arguments; GApplication never sees it.
    if (arg == "--automation") {
      runtime.automation = true;
      continue;
    }
#endif
    kept.push_back(arg.data());
  }
  kept.push_back(nullptr);
  argc = static_cast<int>(kept.size()) - 1;
  argv = kept.data();
  // The desktop knows the window by the program name (the Wayland app_id, the X11 window class), which
  // GTK would otherwise take from the executable's file name, such as a downloaded
  // "velkaris-0.2.5-linux-x86_64": the one application id, as the desktop entry is named.
  const std::string id(settings::identifier);
  g_set_prgname(id.c_str());
  runtime.application = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(runtime.application, "startup", G_CALLBACK(+[](GApplication* application, gpointer) {
                     // GTK set the class from the program name with a capital first letter; the desktop
                     // entry's StartupWMClass is the id itself.
                     gdk_set_program_class(g_application_get_application_id(application));
                     shell::use_application_icon();
                   }),
                   nullptr);
  g_signal_connect(runtime.application, "activate",
                   G_CALLBACK(+[](GApplication*, gpointer data) { launch(*static_cast<Runtime*>(data), {}); }),
                   &runtime);
  g_signal_connect(runtime.application, "open",
                   G_CALLBACK(+[](GApplication*, GFile** files, gint count, gchar*, gpointer data) {
                     launch(*static_cast<Runtime*>(data), links_of(files, count));
                   }),
                   &runtime);
  int status = g_application_run(G_APPLICATION(runtime.application), argc, argv);
  // The process ends with its event loop: running commands are not waited for and nothing of the
  // application's own runs on exit (its files are only ever replaced whole).
  std::fflush(nullptr);
  _exit(status != 0 ? status : runtime.status);
}
