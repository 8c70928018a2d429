#pragma once
// The application: setup, the one application state, the command table and the intake of configuration
// links, behind one object the shell drives. Everything but the window lives here, so the test harness
// drives the same code without a display.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_table.hpp"
#include "app/shell.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/apps.hpp"
#include "updater/updater.hpp"

namespace velkaris::updater {
class Commands;
}

namespace velkaris::app {

struct AppState;

// Addresses and trust that only the test harness may replace; the application always uses the defaults
// (build settings). Never filled from the page or from the application's environment.
struct Overrides {
  std::optional<std::string> template_service;  // the configuration service's base address
  std::vector<std::string> latency_addresses;   // the gateway addresses of the latency probe
  // Stand-ins for the preset gateways, in their order: each preset is probed at its stand-in and the
  // answer stays keyed by the presets (the page's options), so a window under test shows them.
  std::vector<std::string> gateway_peers;
  std::optional<std::filesystem::path> extra_ca_file;
  // The self-update: the shell's update endpoint, the release feed of the update check, and the key
  // updates must be signed with (base64 of a minisign public-key file).
  std::optional<std::string> update_endpoint;
  std::optional<std::string> update_feed;
  std::optional<std::string> update_public_key;
  // Whose rights an install is judged by instead of this process's (a test running as the superuser).
  std::optional<updater::Identity> update_user;
  std::optional<std::string> official_usage_service;  // the official usage service's base address
  // Stands in for "/" where the installed desktop apps are looked for (their install trees, Flatpak's
  // system installation, the default data folders): fake installs in a temporary root.
  std::optional<std::filesystem::path> system_root;
};

// Where the installed desktop apps are looked for, with the replacement `overrides` holds.
platform::AppPlaces app_places(const Overrides& overrides);

// The shell's updater as this build sets it up (the update endpoint, the built-in key, the running
// version and platform), with the replacements `overrides` holds.
updater::Settings update_settings(const Overrides& overrides);

// Puts the shell's updater commands in `table` (updater::Commands::names: the check, the download and the
// install of an update, the closing of its handle, the restart), each answered by `updates`, which the
// table keeps alive. Both the window and the harness answer them so.
void add_updater_commands(CommandTable& table, std::shared_ptr<updater::Commands> updates);

// Gives `shell` what the system's own update check takes of the shell's updater: the table that keeps a
// found update, and whether this user may replace the running executable.
void use_updater(Shell& shell, const std::shared_ptr<updater::Commands>& updates);

class App {
 public:
  // Runs setup (paths from the environment, stores, templates, the HTTP client), then takes the links the
  // application was launched with. The one user message of a failed setup, else the running application.
  // Main thread.
  static Result<std::unique_ptr<App>> setup(Shell shell, std::vector<std::string> launch_links,
                                            Overrides overrides = {});
  ~App();

  // One command from the page, through the command table. `reply` is called exactly once, always on the
  // main thread: for the system's commands before invoke returns for a synchronous one, later (through
  // Shell::post) for an asynchronous one; for the shell's as their handlers answer. A name the table does
  // not hold gets the shell's "no such command" error.
  void invoke(std::string_view name, const json::Json& args, Reply reply);

  // The one command table: the system's commands, put in by setup, and the shell's, which it puts in
  // beside them before the page runs. Main thread.
  CommandTable& commands();

  // Configuration links delivered while running (a JSON array of URL texts), as the link plugin gives them.
  void open_urls(const json::Json& payload);

  // A second launch of the application: show and focus the window.
  void second_instance();

  // The names of the system's own commands (the page may call exactly these and the shell's twelve).
  static const std::vector<std::string_view>& command_names();

 private:
  App() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velkaris::app
