#pragma once
// Plans: a gateway connection and a template turned into the new text of Codex's config.toml, edited in
// place so that the user's own keys, comments and layout survive, and kept as the store's one pending
// plan until it is applied (codex/apply.hpp). The patch routines are pure; the preparations change only
// the store's plans.

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "config/files.hpp"
#include "config/records.hpp"
#include "toml/document.hpp"

namespace velkaris::codex {

struct Store;

// The gateway provider table below `model_providers`, the only one the system writes.
inline constexpr std::string_view gateway_provider = "custom";

// The tables of the gateway provider whose entries Codex sends with every request to its address: header
// lines, header lines taken from environment variables, and query parameters.
inline constexpr std::array<std::string_view, 3> request_tables{"http_headers", "env_http_headers", "query_params"};

// The managed model catalog written together with a plan: its file, its content and the content of
// its companion (the user's own earlier catalog setting).
struct CatalogFiles {
  std::filesystem::path path;
  std::string content;
  std::string companion;
};

// The native-discovery record written together with a plan.
struct NativeFile {
  std::filesystem::path path;
  std::string content;
};

// The file as a command read it when it started, for a plan it makes from that later on.
struct Started {
  std::filesystem::path file;      // the store's current path then, as stored
  std::filesystem::path resolved;  // that path resolved
  config::Content content;         // what the file held
};

// A pending configuration plan; at most one exists at a time. The new file stays a parsed document
// until the plan is applied, so the steps that add to it edit it in place.
struct Plan {
  std::filesystem::path target;        // the resolved configuration file
  config::Content before;              // its content when the plan was made; none when absent
  toml::Document after;                // the complete new file, rendered when the plan is applied
  std::chrono::nanoseconds created{};  // on the uptime clock
  json::Json template_metadata;        // {"id", "version", "digest"} of the template used, or null
  std::optional<CatalogFiles> catalog;
  std::optional<NativeFile> native;
};

// The template's "set" object with the connection's values laid over it, ready for config::merge:
// model, the provider's address, key, actor header and login flag, the catalog address (native
// templates on the API channel; removed on the official channel), only `provider` under
// "model_providers", and `model_provider` ("openai" on the official channel, where the discovery
// feature is dropped too). `connection.base_url` must already be normalised.
json::Json preset(const config::Connection& connection, bool keep_official_login, const json::Json& tmpl,
                  std::string_view provider, bool official);

// The complete new text of a configuration file (`current`, absent for no file) configured for the
// normalised `connection` with `tmpl`: the template is validated, the gateway provider is cleaned of
// stale credentials and authorization headers (and, when the gateway's origin changes, of every request
// entry the preset does not set), the preset is merged, and the result is checked to parse again. A failure is the message of the step that refused.
Result<std::string> patch(const config::Content& current, const config::Connection& connection,
                          bool keep_official_login, const json::Json& tmpl, bool official);

// Whether the normalised `base_url` has another origin (config::origin) than the gateway provider's
// `base_url` in `doc`; a provider without a valid address counts as another.
bool origin_changes(const toml::Document& doc, std::string_view base_url);

// Removes from the gateway provider's request tables every entry that `written`, the provider object a
// write sets (as config::merge takes it), does not set itself; for a change of origin, so that nothing the
// provider sent to its earlier gateway goes to the new one. Only "custom 必须是 TOML 表。" fails it.
Status drop_request_entries(toml::Document& doc, const json::Json& written);

// Sets the service tier in `doc`: fast also turns on `features.fast_mode`; standard leaves it alone.
Status apply_speed(toml::Document& doc, config::Speed speed);

// Drops every pending plan of `store` and keeps `plan` as the one pending plan, made now; its identifier.
std::string keep_plan(Store& store, Plan plan);

// Prepares the configuration of `connection` (as the page sent it; an empty key reuses the stored key
// of exactly this gateway) with `tmpl` on the chosen or the file's channel, with an optional speed.
// Drops every pending plan and keeps the new one; answers its identifier. A failure changes nothing.
// With `started` the plan is made from what the command read when it started instead of a new read,
// refused with "配置文件已发生变化，请重新操作。" when another file was chosen since; the application
// finds a change of the content, since it checks that the file still holds the plan's `before`.
Result<std::string> prepare(Store& store, const config::Connection& connection, bool keep_official_login,
                            const json::Json& tmpl, std::optional<config::ModelChannel> channel,
                            std::optional<config::Speed> speed, const Started* started = nullptr);

// Prepares the switch of `model_provider` back to the gateway, touching nothing else; answers the
// new plan's identifier, or "请先选择对应的 profile 配置文件。" / "请先完成 API 密钥配置。".
Result<std::string> prepare_api_switch(Store& store);

}  // namespace velkaris::codex
