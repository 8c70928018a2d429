#pragma once
// The template-matching service: the detected Codex installations, the one in use, and the template a
// configuration is written from. Not thread-safe: the application keeps it behind one asynchronous lock
// that callers hold for a whole call. refresh blocks on child runs (detection) and the network.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "network/client.hpp"
#include "platform/platform.hpp"
#include "base/result.hpp"
#include "templates/service.hpp"
#include "versions/detect.hpp"
#include "versions/installation.hpp"
#include "versions/selection.hpp"

namespace velkaris::matching {

namespace fs = std::filesystem;

// The maker's configuration service (a constant of the build; only the test harness replaces it).
inline constexpr std::string_view service_address = "https://config.velkaris.app";

inline constexpr std::string_view offline_message = "无法获取最新模板，请稍后重试。";
inline constexpr std::string_view no_update = "没有可用的更新模板。";
inline constexpr std::string_view native_unsupported = "所选内核尚不支持原生模型目录，请重新选择版本。";

// An unforced refresh without a change asks the configuration service again only after this long.
inline constexpr std::chrono::seconds ask_interval{300};

// What the service uses of the outside world; tests replace each part.
struct Settings {
  templates::Remote remote{std::string(service_address)};
  platform::Clock clock = platform::system_clock();  // its uptime ages the last attempt
  versions::Places places{};                        // where detection looks
};

class Service {
 public:
  // From setup's loaded templates, the cache folder, the https-only client and a detector (normally
  // empty: selection auto, nothing detected).
  Service(fs::path cache_dir, templates::Loaded loaded, network::Client client, versions::Detector detector = {},
          Settings settings = {});

  // Detects when needed, settles the selection (`selection` replaces it when given and valid), pins a
  // template for the request, asks the configuration service (when forced, after a change, at the first
  // time or after ask_interval), adopts the newest template when `adopt_latest`, and returns the
  // TemplateStatus: {"template", "latestTemplate", "templateUpdateAvailable", "offline", "needsSelection",
  // "installations", "selection", "modelClientVersion"}. Fails with the selection's message, a save
  // message, offline_message or no_update; problems of the configuration service only set "offline".
  Result<json::Json> refresh(const std::optional<versions::Selection>& selection, bool force, bool adopt_latest);

  // The template to write from for the installations in use, or one message (the selection's,
  // templates::no_template, native_unsupported).
  Result<json::Json> current() const;

  // The installations the detector's selection picks (the message of versions::select).
  Result<std::vector<versions::Installation>> in_use() const;
  // The template request of the installations in use.
  Result<json::Json> request() const;

  const versions::Detector& detector() const { return detector_; }
  const templates::Service& templates() const { return templates_; }
  templates::Service& templates() { return templates_; }
  const network::Client& client() const { return templates_.client(); }

 private:
  json::Json status(const json::Json& request, const std::vector<versions::Installation>& used) const;

  versions::Detector detector_;
  templates::Service templates_;
  Settings settings_;
};

}  // namespace velkaris::matching
