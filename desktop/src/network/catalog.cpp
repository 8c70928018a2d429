/*
 * Fetches the model list of a configured address and accepts it only if it offers at least one
 * usable model. The version, address and key are checked before anything is sent, then the reply
 * passes through its status, its JSON form and model_list in turn. The names model_list extracts
 * serve here only as a check: the caller receives the whole document.
 */
#include "network/catalog.hpp"
#include "base/messages.hpp"

#include <algorithm>
#include <optional>

#include "config/validators.hpp"
#include "network/bounded_json.hpp"
#include "base/semver.hpp"

namespace velkaris::network {
namespace {

constexpr std::size_t max_entries = 5000;

// Percent-encoding of a query value: everything but the unreserved characters.
std::string query_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      // The unsigned char in the loop matters: a signed byte above 0x7F would give a negative
      // index. A "+" is 0x2B, so digits[2] and digits[11] make it "%2B"; sent bare, many servers
      // would read it as a space.
      out += {'%', digits[c >> 4], digits[c & 0x0f]};
    }
  }
  return out;
}

// The member `key` of an object, or null.
const json::Json* field(const json::Json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool is_false(const json::Json& value) { return value.is_boolean() && !value.get<bool>(); }

}  // namespace

Result<json::Json> catalog(const Client& shared, std::string_view base_url, std::string_view api_key,
                           std::string_view client_version, const Limits& limits) {
  if (!semver::is_canonical(client_version)) return fail("请先选择 Codex 内核版本。");
  Result<std::string> endpoint = config::endpoint(base_url);
  if (!endpoint) return fail(endpoint.error());
  const std::string address = *endpoint + "/models";

  // Plain http goes through a client of its own, so the shared one stays https-only.
  std::optional<Client> plain;
  // The optional lives in the function's scope, not in this block, because the reference chosen
  // below must outlast the send.
  if (address.starts_with("http://")) {
    Result<Client> built = build_client(false);
    if (!built) return fail(built.error());
    plain.emplace(std::move(*built));
  }
  const Client& client = plain ? *plain : shared;

  Result<std::string> key = config::key(api_key);
  if (!key) return fail(key.error());
  Request request{
      .url = address + "?client_version=" + query_encode(client_version),
      .headers = {{"Authorization", "Bearer " + *key}, {"Accept", "application/json"}},
      .body_limit = model_list_limit,
  };
  request.limit(limits);
  Result<Reply> reply = client.send(request);
  if (!reply) return fail(messages::model_list_failed);
  // The status is judged before the body, so a refused key gets its own message even when the
  // reply is not JSON.
  if (reply->status == 401 || reply->status == 403) return fail(messages::models_refused);
  if (reply->status < 200 || reply->status > 299) return fail(messages::model_list_failed);
  // The document is stored whole as the managed catalog: its numbers keep their own text.
  Result<json::Json> document = bounded_json(*reply, {.keep_number_text = true});
  if (!document) return fail(messages::model_list_failed);

  Result<std::vector<std::string>> names = model_list(*document);
  if (!names) return fail(names.error());
  // An empty list is valid for model_list but a failure here, so a caller never gets a catalog
  // without a usable model.
  if (names->empty()) return fail("没有可用模型，已保留原配置。");
  return document;
}

Result<std::vector<std::string>> model_list(const json::Json& document) {
  if (!document.is_object()) return fail(messages::invalid_model_list);
  const json::Json* models = field(document, "models");
  // The limit counts raw entries, before hidden or repeated ones are dropped: 5000 pass, 5001
  // fail. It also bounds the linear duplicate search below.
  if (!models || !models->is_array() || models->size() > max_entries) {
    return fail(messages::invalid_model_list);
  }
  const json::Json* error = field(document, "error");
  const json::Json* success = field(document, "success");
  // An error member counts unless it is null or false, so even an empty string fails the list. The
  // success member fails it only when exactly false; missing or null is accepted.
  if ((error && !error->is_null() && !is_false(*error)) || (success && is_false(*success))) {
    return fail("模型列表获取失败。");
  }

  std::vector<std::string> names;
  for (const json::Json& entry : *models) {
    if (!entry.is_object()) continue;
    const json::Json* visibility = field(entry, "visibility");
    const json::Json* supported = field(entry, "supported_in_api");
    if (!visibility || !visibility->is_string() || visibility->get_ref<const std::string&>() != "list") continue;
    if (!supported || !supported->is_boolean() || !supported->get<bool>()) continue;
    const json::Json* slug = field(entry, "slug");
    const std::string name = slug && slug->is_string() ? slug->get<std::string>() : std::string();
    Result<std::string> valid = config::model(name);
    // One refused name fails the whole list, and a missing or non-string slug is judged as an
    // empty name. Entries skipped above never reach this check, so a hidden model with an odd slug
    // does no harm.
    if (!valid) return fail(valid.error());
    // Keeps the first occurrence, so names stay in the order the service listed them.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

}  // namespace velkaris::network
