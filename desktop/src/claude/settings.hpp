#pragma once
// Claude Code's settings.json: the document, the edit that points it at a gateway, the reduced copy shown
// in previews, and the file text. Pure functions; any thread may call them. The file is always rewritten
// whole from its parsed value: keys the system does not manage keep their values and their order.

#include <optional>
#include "base/messages.hpp"
#include <string>
#include <string_view>

#include "config/files.hpp"
#include "config/records.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace velkaris::claude {

inline constexpr std::string_view base_url_key = "ANTHROPIC_BASE_URL";
inline constexpr std::string_view token_key = "ANTHROPIC_AUTH_TOKEN";
inline constexpr std::string_view model_key = "ANTHROPIC_MODEL";
inline constexpr std::string_view opus_key = "ANTHROPIC_DEFAULT_OPUS_MODEL";
inline constexpr std::string_view sonnet_key = "ANTHROPIC_DEFAULT_SONNET_MODEL";
inline constexpr std::string_view haiku_key = "ANTHROPIC_DEFAULT_HAIKU_MODEL";

inline constexpr std::string_view hidden_token = messages::hidden;

// Credentials Claude Code sends with every request to its base address besides the token: a key of the
// user's own ("x-api-key"), header lines of their own, and the command that makes a key.
inline constexpr std::string_view api_key_key = "ANTHROPIC_API_KEY";
inline constexpr std::string_view custom_headers_key = "ANTHROPIC_CUSTOM_HEADERS";
inline constexpr std::string_view key_helper_key = "apiKeyHelper";

// Where Claude Code goes when the file names no base address: Anthropic's own service.
inline constexpr std::string_view anthropic_service = "https://api.anthropic.com";

// The tier mapping the page sends: a model per tier, or none when the tier follows the main model.
struct Mapping {
  std::optional<std::string> opus;
  std::optional<std::string> sonnet;
  std::optional<std::string> haiku;
  bool operator==(const Mapping&) const = default;
};

// Reads a mapping argument: null (no tier of its own), an object with only the optional keys "opus",
// "sonnet", "haiku" (each a text or null), or an array of those three values. The error is the reader's
// complaint in English naming "struct Mapping", as the dispatcher reports it.
Result<Mapping> decode_mapping(const json::Json& value);

// The Claude form of a base address: config::endpoint's result with every trailing "/" and "/v1"
// of its path removed (so "https://h/gw/v1/v1" gives "https://h/gw"), or "请输入有效的 API 地址。".
// The form is its own Claude form: endpoint(*endpoint(x)) == *endpoint(x).
Result<std::string> endpoint(std::string_view typed);

// Whether a key stored beside `stored_address` (the address as a file holds it: a text, or anything else
// for none) may be used for `claude_form`, an address in its Claude form: only when the stored address
// has that same Claude form. The one rule by which an empty key keeps a stored key.
bool same_gateway(const json::Json& stored_address, std::string_view claude_form);

// Removes "env"."ANTHROPIC_API_KEY", "env"."ANTHROPIC_CUSTOM_HEADERS" and the top-level "apiKeyHelper"
// when `base_url` has another origin (config::origin) than the document's "ANTHROPIC_BASE_URL" (Anthropic's
// own service when there is none), so that no credential of one service goes to another. With the same
// origin, or a `doc` that is no settings document, nothing changes.
void drop_foreign_credentials(json::Json& doc, std::string_view base_url);

// The settings document: an object whose "env", when present, is an object. Absent bytes give {}.
// Fails with "配置不是有效的 JSON，未修改任何配置。" or "settings.json 和 env 必须是 JSON 对象。".
Result<json::Json> document(const config::Content& bytes);

// Writes the six managed "env" entries (existing keys keep their place, new ones are appended; "env"
// is appended when missing), after drop_foreign_credentials for the connection's address. The key is
// taken as passed; the address and every model are validated:
// "请输入有效的 API 地址。", "请选择有效的模型。".
Result<json::Json> patch(json::Json doc, const config::Connection& connection, const Mapping& mapping);

// {"env": {...}} with the valid managed entries only (the address in its Claude form) and the token,
// when present at all, as "（已隐藏）". Never fails; a value that is no document previews as {"env": {}}.
json::Json preview_document(const json::Json& doc);

// The file text: pretty JSON with a two-space indent and a final line feed, at most
// config::max_file_size bytes. Fails with "无法生成 JSON 配置。" or "生成的配置超过 2 MB，已保留原文件。".
Result<std::string> encoded(const json::Json& value);

}  // namespace velkaris::claude
