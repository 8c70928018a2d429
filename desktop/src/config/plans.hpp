#pragma once
// The configuration patch: a gateway connection and a template turned into the new text of Codex's
// config.toml, edited in place so that the user's own keys, comments and layout survive. Pure
// functions; any thread may call them. The plans built from them live in config::Store.

#include <string>
#include <string_view>

#include "config/files.hpp"
#include "config/records.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "toml/document.hpp"

namespace velkaris::config {

// The gateway provider table below `model_providers`, the only one the system writes.
inline constexpr std::string_view gateway_provider = "custom";

// The template's "set" object with the connection's values laid over it, ready for config::merge:
// model, the provider's address, key, actor header and login flag, the catalog address (native
// templates on the API channel; removed on the official channel), only `provider` under
// "model_providers", and `model_provider` ("openai" on the official channel, where the discovery
// feature is dropped too). `connection.base_url` must already be normalised.
json::Json preset(const Connection& connection, bool keep_official_login, const json::Json& tmpl,
                  std::string_view provider, bool official);

// The complete new text of a configuration file (`current`, absent for no file) configured for the
// normalised `connection` with `tmpl`: the template is validated, the gateway provider is cleaned of
// stale credentials and authorization headers, the preset is merged, and the result is checked to
// parse again. A failure is the message of the step that refused.
Result<std::string> patch(const Content& current, const Connection& connection, bool keep_official_login,
                          const json::Json& tmpl, bool official);

// Sets the service tier in `doc`: fast also turns on `features.fast_mode`; standard leaves it alone.
Status apply_speed(toml::Document& doc, Speed speed);

}  // namespace velkaris::config
