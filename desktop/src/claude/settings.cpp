/*
 * Reads, edits and prints the settings document. A change goes through document, patch and
 * encoded; a preview goes through document, preview_document and encoded. endpoint brings
 * addresses to one fixed form, so same_gateway can compare them as plain text. patch works on its
 * own copy of the document, so an error half way through leaves nothing partly edited for the
 * caller.
 */
#include "claude/settings.hpp"
#include "base/messages.hpp"

#include <array>
#include <cstddef>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "config/validators.hpp"

namespace velkaris::claude {

namespace {

using json::Json;

constexpr std::string_view not_json_message = "配置不是有效的 JSON，未修改任何配置。";
constexpr std::string_view not_object_message = "settings.json 和 env 必须是 JSON 对象。";

// This array and the two below share one index: 1 is "sonnet", Mapping::sonnet and sonnet_key.
// decode_mapping and patch rely on that order.
constexpr std::array<std::string_view, 3> tier_names{"opus", "sonnet", "haiku"};
constexpr std::array<std::optional<std::string> Mapping::*, 3> tier_members{&Mapping::opus, &Mapping::sonnet,
                                                                             &Mapping::haiku};
constexpr std::array<std::string_view, 3> tier_keys{opus_key, sonnet_key, haiku_key};

// A null leaves the member unset, which patch later reads as "use the main model".
Status take_tier(Mapping& mapping, std::size_t index, const Json& item) {
  if (item.is_null()) return {};
  if (!item.is_string()) return fail(json::invalid_type(item, "a string"));
  mapping.*tier_members[index] = item.get<std::string>();
  return {};
}

// Sets env[key] to `text`: in place when the key exists (whatever it held), else appended.
void set(Json& env, std::string_view key, const std::string& text) { env[std::string(key)] = text; }

// A missing "env" is accepted, but one that is present and not an object is refused, null
// included.
bool valid_document(const Json& doc) {
  if (!doc.is_object()) return false;
  const auto env = doc.find("env");
  return env == doc.end() || env->is_object();
}

}  // namespace

Result<Mapping> decode_mapping(const Json& value) {
  Mapping mapping;
  if (value.is_null()) return mapping;
  if (value.is_array()) {
    if (value.size() != tier_names.size()) {
      return fail(fmt::format("invalid length {}, expected struct Mapping with 3 elements", value.size()));
    }
    for (std::size_t i = 0; i < tier_names.size(); ++i) {
      if (auto taken = take_tier(mapping, i, value[i]); !taken) return fail(taken.error());
    }
    return mapping;
  }
  if (!value.is_object()) return fail(json::invalid_type(value, "struct Mapping"));
  for (const auto& [key, item] : value.items()) {
    std::size_t index = 0;
    while (index < tier_names.size() && tier_names[index] != key) ++index;
    // The search ran off the end, so the key is none of the three. Unknown keys are an error, not
    // ignored.
    if (index == tier_names.size()) {
      return fail(fmt::format("unknown field `{}`, expected one of `opus`, `sonnet`, `haiku`", json::excerpt(key)));
    }
    if (auto taken = take_tier(mapping, index, item); !taken) return fail(taken.error());
  }
  return mapping;
}

Result<std::string> endpoint(std::string_view typed) {
  auto normalised = config::endpoint(typed);
  if (!normalised) return normalised;
  // Every trailing "/" and "/v1" of the path goes, not just the one "/v1" the normalisation ends
  // with: a path such as "/gw/v1/v1" or "//v1" would otherwise leave a form that ends in "/v1" or
  // "/" again and changes once more each time it is read back (what inspect shows would differ from
  // what configure wrote). The host never loses a byte: the path starts at the first "/" after "//".
  std::string& text = *normalised;
  const std::size_t authority = text.find("://");
  const std::size_t path = authority == std::string::npos ? text.size() : text.find('/', authority + 3);
  const std::size_t floor = path == std::string::npos ? text.size() : path;
  for (;;) {
    // Taken anew in each round because the text has shrunk. Only bytes inside `rest` are removed,
    // so the text never gets shorter than `floor` and substr stays in range.
    const std::string_view rest = std::string_view(text).substr(floor);
    if (rest.ends_with("/")) {
      text.pop_back();
    } else if (rest.ends_with("/v1")) {
      text.resize(text.size() - 3);
    } else {
      return normalised;
    }
  }
}

// Only the stored side is normalised; `claude_form` must already come from endpoint, or equal
// gateways would compare as different. A stored address that endpoint refuses matches nothing.
bool same_gateway(const Json& stored_address, std::string_view claude_form) {
  if (!stored_address.is_string()) return false;
  auto stored = endpoint(stored_address.get_ref<const std::string&>());
  return stored && *stored == claude_form;
}

void drop_foreign_credentials(Json& doc, std::string_view base_url) {
  if (!valid_document(doc)) return;
  const auto env = doc.find("env");
  // Assumed only while the document names no address.
  std::optional<std::string> held = config::origin(anthropic_service);
  if (env != doc.end()) {
    if (const auto base = env->find(std::string(base_url_key)); base != env->end()) {
      // An address that is present but not a text leaves the origin unknown, not Anthropic's.
      held = base->is_string() ? config::origin(base->get_ref<const std::string&>()) : std::nullopt;
    }
  }
  const std::optional<std::string> wanted = config::origin(base_url);
  // Both origins must be known and equal to keep the credentials; an unknown one on either side
  // counts as foreign. The token is not removed here, since patch overwrites it.
  if (held && wanted && *held == *wanted) return;
  if (env != doc.end()) {
    env->erase(std::string(api_key_key));
    env->erase(std::string(custom_headers_key));
  }
  // This key sits at the top level, so it goes even when the document has no "env".
  doc.erase(std::string(key_helper_key));
}

Result<Json> document(const config::Content& bytes) {
  // Only absent content gives the empty document; a file that exists with zero bytes still goes to
  // the parser.
  if (!bytes) return Json::object();
  // Repeated keys are refused: rewriting such a file would silently drop all but one of the values.
  // Numbers keep their own text, so the rewrite changes no value of a key the system does not manage.
  auto parsed = json::parse(*bytes, {.keep_number_text = true});
  if (!parsed) return fail(not_json_message);
  if (!valid_document(*parsed)) return fail(not_object_message);
  return parsed;
}

Result<Json> patch(Json doc, const config::Connection& connection, const Mapping& mapping) {
  if (!valid_document(doc)) return fail(not_object_message);
  auto base = endpoint(connection.base_url);
  if (!base) return fail(std::move(base.error()));
  // Must come before the new address is set: the old one is read from the document, and afterwards
  // the comparison would be of the new address with itself.
  drop_foreign_credentials(doc, *base);
  if (!doc.contains("env")) doc["env"] = Json::object();
  Json& env = doc["env"];
  set(env, base_url_key, *base);
  set(env, token_key, connection.api_key);
  if (!config::model(connection.model)) return fail(messages::invalid_model);
  set(env, model_key, connection.model);
  for (std::size_t i = 0; i < tier_keys.size(); ++i) {
    const std::optional<std::string>& own = mapping.*tier_members[i];
    // With main model "a" and only opus set to "b", the tiers become b, a, a. An empty text for a
    // tier is not the same as none: it goes to the model check and does not fall back.
    const std::string& tier_model = own ? *own : connection.model;
    if (!config::model(tier_model)) return fail(messages::invalid_model);
    set(env, tier_keys[i], tier_model);
  }
  return doc;
}

// Builds a new object from chosen entries instead of deleting from a copy, so a key not named here
// cannot show up in a preview.
Json preview_document(const Json& doc) {
  Json preview = Json::object();
  preview["env"] = Json::object();
  Json& out = preview["env"];
  if (!valid_document(doc) || !doc.contains("env")) return preview;
  const Json& env = doc["env"];

  // Gives a pointer into `doc`, or null when the key is missing or holds something other than a
  // text.
  const auto text = [&](std::string_view key) -> const std::string* {
    const auto found = env.find(std::string(key));
    return found != env.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
  };
  if (const std::string* base = text(base_url_key)) {
    if (auto claude_form = endpoint(*base)) out[std::string(base_url_key)] = *claude_form;
  }
  for (std::string_view key : {model_key, opus_key, sonnet_key, haiku_key}) {
    const std::string* name = text(key);
    if (name != nullptr && config::model(*name)) out[std::string(key)] = *name;
  }
  // Tests presence alone, so a token of any type, even null or an empty text, is shown as hidden
  // and its value is not read.
  if (env.contains(std::string(token_key))) out[std::string(token_key)] = std::string(hidden_token);
  return preview;
}

Result<std::string> encoded(const Json& value) {
  std::string text;
  try {
    text = json::dump_pretty(value);
  } catch (const std::exception&) {
    return fail("无法生成 JSON 配置。");
  }
  // Measured on the finished text, since the indentation counts too. A text of exactly the limit
  // still passes.
  if (text.size() > config::max_file_size) return fail("生成的配置超过 2 MB，已保留原文件。");
  return text;
}

}  // namespace velkaris::claude
