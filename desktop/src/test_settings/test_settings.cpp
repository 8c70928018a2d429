/*
 * Turns environment variables into an app::Overrides and scripted JSON lines into answers for
 * native dialogs. Settings are read through env, which counts an empty variable as unset; list_env
 * and user_env build on it for comma lists and system users. The dialog half is separate and
 * checks a line's shape before filling an answer. Neither half keeps state, and input that does
 * not fit comes back as an absent value.
 */
#include "test_settings/test_settings.hpp"

#include <pwd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace velkaris::test_settings {

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The non-empty items of a comma-separated setting.
std::vector<std::string> list_env(const char* name) {
  std::vector<std::string> items;
  auto list = env(name);
  if (!list) return items;
  std::string_view rest = *list;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    if (!item.empty()) items.emplace_back(item);
    // After the last item the rest is emptied by hand, because npos + 1 wraps to 0 and the loop
    // would read the same item forever. "a,,b," gives a and b.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return items;
}

// The user a setting names, with that user's own group; none (and a word on standard error) for a name
// the system does not know.
std::optional<updater::Identity> user_env(const char* name) {
  auto user = env(name);
  if (!user) return std::nullopt;
  const passwd* found = ::getpwnam(user->c_str());
  if (found == nullptr) {
    std::fprintf(stderr, "%s names no user of this system: %s\n", name, user->c_str());
    return std::nullopt;
  }
  // getpwnam points into storage a later call may overwrite, so both ids are copied out at once.
  return updater::Identity{found->pw_uid, found->pw_gid};
}

}  // namespace

app::Overrides overrides_from_env() {
  app::Overrides overrides;
  overrides.template_service = env("VELKARIS_IPC_CONFIG_SERVICE");
  if (auto ca = env("VELKARIS_IPC_CA_FILE")) overrides.extra_ca_file = std::filesystem::path(*ca);
  overrides.latency_addresses = list_env("VELKARIS_IPC_LATENCY_ADDRESSES");
  overrides.gateway_peers = list_env("VELKARIS_IPC_GATEWAY_PEERS");
  overrides.update_endpoint = env("VELKARIS_IPC_UPDATE_ENDPOINT");
  overrides.update_feed = env("VELKARIS_IPC_UPDATE_FEED");
  overrides.update_public_key = env("VELKARIS_IPC_UPDATE_PUBLIC_KEY");
  overrides.update_user = user_env("VELKARIS_IPC_UPDATE_USER");
  overrides.official_usage_service = env("VELKARIS_IPC_OFFICIAL_USAGE_SERVICE");
  // A relative path is dropped without a message and system_root keeps its default.
  if (auto root = env("VELKARIS_IPC_SYSTEM_ROOT"); root && root->starts_with('/')) overrides.system_root = *root;
  return overrides;
}

std::optional<DialogAnswer> dialog_answer(const json::Json& line) {
  if (!line.is_object() || !line.contains("dialog") || !line.contains("answer")) return std::nullopt;
  const json::Json& kind = line["dialog"];
  const json::Json& answer = line["answer"];
  // An absent link reads as null, so both leave out.link empty; a link of another type rejects the
  // whole confirm line.
  const json::Json link = line.value("link", json::Json(nullptr));
  if (kind == "confirm" && (answer.is_boolean() || answer.is_null()) && (link.is_null() || link.is_string())) {
    DialogAnswer out{DialogAnswer::Kind::confirm, std::nullopt, std::nullopt, std::nullopt};
    if (answer.is_boolean()) out.confirm = answer.get<bool>();
    if (link.is_string()) out.link = link.get<std::string>();
    return out;
  }
  if (kind == "file" && (answer.is_string() || answer == false || answer.is_null())) {
    DialogAnswer out{DialogAnswer::Kind::file, std::nullopt, std::nullopt, std::nullopt};
    if (answer.is_string()) {
      out.file = std::optional<std::filesystem::path>(answer.get<std::string>());
    } else if (!answer.is_null()) {
      // The inner optional is spelled out because assigning nullopt would empty the outer one,
      // turning a cancelled dialog into one without an answer.
      out.file = std::optional<std::filesystem::path>();
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace velkaris::test_settings
