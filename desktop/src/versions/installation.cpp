/*
 * Turns installations into JSON and picks the version that stands for the client. The functions
 * share no state and leave their input unchanged. The request body drops the ids, sorts its
 * targets and removes repeats, so the same set of versions gives the same body in whatever order
 * detection listed them.
 */
#include "versions/installation.hpp"

#include <algorithm>
#include <utility>

namespace velkaris::versions {

json::Json to_json(const Installation& installation) {
  json::Json out = json::Json::object();
  out["id"] = installation.id;
  out["kind"] = installation.kind;
  out["runtimeVersion"] = json::or_null(installation.runtime_version);
  if (installation.app_version) out["appVersion"] = *installation.app_version;
  return out;
}

// Two passes, so that a "cli" entry late in the list still wins over a desktop entry ahead of it.
std::optional<std::string> client_version(const std::vector<Installation>& installations) {
  for (const auto& installation : installations) {
    if (installation.kind == "cli" && installation.runtime_version) return installation.runtime_version;
  }
  for (const auto& installation : installations) {
    if (installation.runtime_version) return installation.runtime_version;
  }
  return std::nullopt;
}

json::Json request(const std::vector<Installation>& installations) {
  std::vector<std::pair<std::string, json::Json>> targets;
  for (const auto& installation : installations) {
    json::Json target = json::Json::object();
    target["kind"] = installation.kind;
    target["runtimeVersion"] = json::or_null(installation.runtime_version);
    if (installation.kind == "desktop" && installation.app_version) target["appVersion"] = *installation.app_version;
    std::string text = json::dump(target);
    targets.emplace_back(std::move(text), std::move(target));
  }
  // Order and sameness are those of the compact texts, byte for byte.
  std::sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // std::unique drops only neighbours, so the sort must come first. Byte order is not version
  // order: of two "cli" targets, "0.10.0" comes before "0.9.0" because '1' is below '9'.
  targets.erase(std::unique(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                targets.end());
  json::Json list = json::Json::array();
  for (auto& target : targets) list.push_back(std::move(target.second));
  json::Json body = json::Json::object();
  body["clientVersion"] = VELKARIS_VERSION;
  body["targets"] = std::move(list);
  return body;
}

}  // namespace velkaris::versions
