#pragma once
// An application state over prepared homes whose template service has a given detection and asks a
// configuration service on 127.0.0.1 (by default one that never answers), with the context its commands run in.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "network/client.hpp"
#include "support/homes.hpp"
#include "templates/service.hpp"

namespace velkaris::testing {

class CommandState {
 public:
  // `service` and `ca_file` replace the configuration service and the authority its client trusts.
  explicit CommandState(versions::Detector detector = {}, std::string service = "https://127.0.0.1:1",
                        std::optional<std::filesystem::path> ca_file = std::nullopt) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      homes.set(name, std::nullopt);
    }
    // Setup makes the data folders; its state is replaced by one with the detection asked for.
    auto made = app::build_state({});
    EXPECT_TRUE(made) << made.error();
    const std::filesystem::path data = std::filesystem::canonical(homes.velkaris());
    auto loaded = templates::load(data / "cache");
    EXPECT_TRUE(loaded) << loaded.error();
    matching::Settings settings;
    settings.remote.base_address = std::move(service);
    settings.places.programs.mdfind = homes.root / "absent/mdfind";
    settings.places.programs.plutil = homes.root / "absent/plutil";
    settings.places.tool_folders = {};
    settings.places.app_folders = {};
    overrides.extra_ca_file = ca_file;  // as the harness hands its one authority to every client
    matching::Service service(data / "cache", std::move(*loaded), *network::build_client(network::BuildOptions{true, std::move(ca_file)}), std::move(detector),
                              std::move(settings));
    state = std::make_unique<app::AppState>(codex::Store(data, homes.codex / "config.toml"),
                                            claude::Store(data / "claude-backups", homes.claude / "settings.json"),
                                            data / "claude-desktop", std::move(service));
    context = std::make_unique<app::Context>(app::Context{*state, shell, overrides, [](std::function<void()>) {}});
  }

  Result<json::Json> call(std::string_view name, const json::Json& args) {
    const app::Command* command = app::find_command(name);
    if (command == nullptr) return fail(app::unknown_command(name));
    return app::run(*command, *context, args);
  }
  // The answer as one comparable text: "ok: JSON" or the message.
  std::string shown(std::string_view name, const json::Json& args) {
    auto answer = call(name, args);
    return answer ? "ok: " + json::dump(*answer) : answer.error();
  }

  Homes homes;
  platform::Shell shell;
  app::Overrides overrides;
  std::unique_ptr<app::AppState> state;
  std::unique_ptr<app::Context> context;
};

}  // namespace velkaris::testing
