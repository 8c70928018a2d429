/*
 * Judges configuration templates and service answers as JSON values, and derives a template's
 * digest and metadata. validate() runs check(), which tests the outer keys, scans for an API key,
 * then passes each target to valid_target() and the settings to valid_set(). There the nested
 * object is flattened into dotted paths, which are held against the placeholder table and the
 * whitelist in allowed(). validate_response() combines check() with matches(), which weighs a
 * template's ranges against the targets of a request. The lookup helpers return pointers and views
 * into the JSON they were given, so that JSON must outlive them unchanged.
 */
#include "templates/rules.hpp"

#include <cstdint>
#include <optional>

#include <re2/re2.h>

#include "base/semver.hpp"
#include "base/text.hpp"
#include "versions/version_text.hpp"

namespace velkaris::templates {
namespace {

using json::Json;

constexpr std::size_t max_leaves = 32;
// Four is the least that still admits the required path
// model_providers.custom.http_headers.x-openai-actor-authorization, which has exactly four keys.
constexpr std::size_t max_depth = 4;
constexpr std::size_t max_targets = 10;
constexpr std::uint64_t max_release = 9'007'199'254'740'991;  // 2^53 - 1

// Null stands both for a value that is no object and for an absent key. A key that holds JSON null
// gives a non-null pointer, which is how validate_response() tells a null template from a missing
// one.
const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string_view> text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get_ref<const std::string&>();
}

std::optional<std::string_view> text_at(const Json& value, std::string_view key) { return text(member(value, key)); }

bool is_text(const Json& value, std::string_view expected) { return text(&value) == expected; }

// A number written without fraction, exponent or minus sign. The reader keeps such numbers
// unsigned; a signed zero can only come from "-0".
std::optional<std::uint64_t> integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // A C++ int assigned to a JSON value, like the 1 that bundled() stores as schemaVersion, is kept
  // signed, so positive signed numbers count too.
  if (value->is_number_integer() && value->get<std::int64_t>() > 0) return value->get<std::uint64_t>();
  return std::nullopt;
}

bool integer_within(const Json& value, std::uint64_t low, std::uint64_t high) {
  const auto n = integer(&value);
  return n && *n >= low && *n <= high;
}

// Compact JSON exactly as the digest and the key check read it.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Walks depth first with `path` as a shared stack: a key is pushed, its value handled, and the key
// popped. A refusal returns without popping, so `path` and `out` are of no use after false;
// flatten() discards both.
bool flatten_into(const Json& object, std::vector<std::string>& path, std::vector<Leaf>& out) {
  if (!object.is_object()) return false;
  for (const auto& [key, value] : object.items()) {
    // Refusing dots keeps joined paths unambiguous: a key "a.b" would otherwise read the same as
    // "b" inside "a".
    if (key.empty() || key.find('.') != std::string::npos || key == "__proto__" || key == "prototype" ||
        key == "constructor") {
      return false;
    }
    path.push_back(key);
    // Checked before descending, so the recursion stays bounded however deeply the input nests.
    if (path.size() > max_depth) return false;
    if (value.is_object()) {
      if (!flatten_into(value, path, out)) return false;
    } else {
      out.push_back(Leaf{path, value});
    }
    path.pop_back();
  }
  return true;
}

const Leaf* find_leaf(const std::vector<Leaf>& leaves, std::string_view path) {
  for (const auto& leaf : leaves) {
    if (leaf.path() == path) return &leaf;
  }
  return nullptr;
}

struct Placeholder {
  std::string_view path;
  std::string_view text;
};
// Each row is a leaf that valid_set() requires, with the exact text it must hold. A path listed
// here is also exempt from the whitelist in allowed().
constexpr Placeholder placeholders[] = {
    {"model", "$model"},
    {"model_providers.custom.base_url", "$base_url"},
    {"model_providers.custom.experimental_bearer_token", "$api_key"},
    {"model_providers.custom.http_headers.x-openai-actor-authorization", "$base_url"},
};

bool is_placeholder_path(std::string_view path) {
  for (const auto& p : placeholders) {
    if (p.path == path) return true;
  }
  return false;
}

constexpr std::string_view catalog_path = "model_providers.custom.model_catalog_url";
constexpr std::string_view discovery_path = "features.api_key_model_discovery";

std::optional<versions::AppParts> app_version_at(const Json& value, std::string_view key) {
  const auto t = text_at(value, key);
  return t ? versions::app_parts(*t) : std::nullopt;
}

bool valid_target(const Json& target) {
  if (!exact(target, {"kind", "runtimeRange", "appRange"})) return false;
  const auto kind = text_at(target, "kind");
  if (kind != "cli" && kind != "desktop") return false;
  const auto range = text_at(target, "runtimeRange");
  if (!range || range->size() > 100 || !semver::parse_range(*range)) return false;
  const Json* app_range = member(target, "appRange");
  if (app_range == nullptr) return true;
  if (kind != "desktop" || !exact(*app_range, {"min", "maxExclusive"})) return false;
  const auto low = app_version_at(*app_range, "min");
  const auto high = app_version_at(*app_range, "maxExclusive");
  // The range is half open and must not be empty: min equal to maxExclusive is refused.
  return low && high && *low < *high;
}

bool valid_set(const Json& tmpl, bool is_default) {
  const Json* set = member(tmpl, "set");
  if (set == nullptr) return false;
  const auto leaves = flatten(*set);
  if (!leaves || leaves->size() > max_leaves) return false;
  for (const auto& p : placeholders) {
    const Leaf* leaf = find_leaf(*leaves, p.path);
    if (leaf == nullptr || !is_text(leaf->value, p.text)) return false;
  }
  if (find_leaf(*leaves, "model_provider") == nullptr) return false;
  for (const auto& leaf : *leaves) {
    const std::string path = leaf.path();
    // Placeholder leaves had their text compared above and would fail allowed(), which does not
    // list them.
    if (!is_placeholder_path(path) && !allowed(path, leaf.value)) return false;
  }
  const Json* remove = member(tmpl, "remove");
  if (remove == nullptr || !remove->is_array() || !remove->empty()) return false;
  const bool catalog = find_leaf(*leaves, catalog_path) != nullptr;
  const bool discovery = find_leaf(*leaves, discovery_path) != nullptr;
  // Both leaves or neither: one alone is refused, and the pair is refused on a default template.
  return catalog == discovery && !(catalog && is_default);
}

bool check(const Json& tmpl) {
  // exact() rules out foreign keys but not missing ones, so each of the six keys is still tested
  // for presence where it is read.
  if (!tmpl.is_object() || !exact(tmpl, {"id", "version", "default", "targets", "set", "remove"})) return false;
  const auto id = text_at(tmpl, "id");
  if (!id || id->empty() || id->size() > 64) return false;
  for (char c : *id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  const auto version = text_at(tmpl, "version");
  if (!version || !semver::is_canonical(*version)) return false;
  const Json* is_default = member(tmpl, "default");
  if (is_default == nullptr || !is_default->is_boolean()) return false;
  // A template never carries an API key, wherever it would hide.
  const RE2 key_pattern("sk-[A-Za-z0-9_-]{12,}");
  // Searching the serialised text reaches keys and nested values alike. The pattern needs at least
  // 12 matching characters after "sk-", so 11 pass and 12 are refused.
  if (RE2::PartialMatch(compact(tmpl), key_pattern)) return false;
  const Json* targets = member(tmpl, "targets");
  if (targets == nullptr || !targets->is_array() || targets->size() > max_targets) return false;
  // Default and empty targets go together: a default template lists none, and any other must list
  // at least one.
  if (is_default->get<bool>() != targets->empty()) return false;
  for (const auto& target : *targets) {
    if (!valid_target(target)) return false;
  }
  return valid_set(tmpl, is_default->get<bool>());
}

// Follows object keys from `value`; null when the path breaks.
const Json* follow(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* at = &value;
  for (const auto key : keys) {
    at = member(*at, key);
    if (at == nullptr) return nullptr;
  }
  return at;
}

std::optional<semver::Version> version_at(const Json& value, std::string_view key) {
  const auto t = text_at(value, key);
  return t ? semver::parse(*t) : std::nullopt;
}

bool covers(const Json& ours, const Json& wanted, const semver::Version& runtime) {
  const auto kind = text_at(ours, "kind");
  // Two empty optionals compare equal, so without the first test two targets lacking a kind would
  // count as the same kind.
  if (!kind || kind != text_at(wanted, "kind")) return false;
  const auto range_text = text_at(ours, "runtimeRange");
  const auto range = range_text ? semver::parse_range(*range_text) : std::nullopt;
  if (!range || !semver::contains(*range, runtime)) return false;
  const Json* app_range = member(ours, "appRange");
  if (app_range == nullptr) return true;
  const auto app = app_version_at(wanted, "appVersion");
  const auto low = app_version_at(*app_range, "min");
  const auto high = app_version_at(*app_range, "maxExclusive");
  // A target with an appRange cannot cover a request without a readable appVersion. A version
  // equal to min is covered, one equal to maxExclusive is not.
  return app && low && high && *low <= *app && *app < *high;
}

}  // namespace

// Callers write fail(fail()): the inner call builds this text, and the outer one, from velkaris,
// turns it into a failed result.
std::string fail() { return std::string(refusal); }

std::string Leaf::path() const {
  std::string out;
  for (const auto& key : keys) {
    if (!out.empty()) out += '.';
    out += key;
  }
  return out;
}

bool exact(const Json& value, std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return false;
  for (const auto& [key, item] : value.items()) {
    bool known = false;
    for (const auto k : keys) known = known || key == k;
    if (!known) return false;
  }
  return true;
}

Result<std::vector<Leaf>> flatten(const Json& set) {
  std::vector<Leaf> out;
  std::vector<std::string> path;
  if (!flatten_into(set, path, out)) return fail(fail());
  return out;
}

bool allowed(std::string_view path, const Json& value) {
  const auto one_of = [&](std::initializer_list<std::string_view> options) {
    for (const auto option : options) {
      if (is_text(value, option)) return true;
    }
    return false;
  };
  if (path == "model_provider") return is_text(value, "custom");
  if (path == "preferred_auth_method") return is_text(value, "apikey");
  if (path == "model_reasoning_effort") return one_of({"minimal", "low", "medium", "high", "xhigh"});
  if (path == "model_reasoning_summary") return one_of({"auto", "concise", "detailed", "none"});
  if (path == "disable_response_storage" || path == "model_providers.custom.supports_websockets") {
    return value.is_boolean();
  }
  if (path == "model_providers.custom.name") {
    const auto name = text(&value);
    if (!name) return false;
    // Counted in code points, not bytes: 80 Chinese characters pass although they take 240 bytes
    // in UTF-8.
    const auto length = text::code_points(*name);
    return length >= 1 && length <= 80;
  }
  if (path == "model_providers.custom.wire_api") return is_text(value, "responses");
  if (path == "model_providers.custom.requires_openai_auth") return value.is_boolean() && !value.get<bool>();
  if (path == "model_providers.custom.request_max_retries" || path == "model_providers.custom.stream_max_retries") {
    // Both bounds are inclusive and a written fraction is no integer here: 10 passes, 11 and 3.0
    // do not.
    return integer_within(value, 0, 10);
  }
  if (path == "model_providers.custom.stream_idle_timeout_ms") return integer_within(value, 1000, 600000);
  if (path == catalog_path) return is_text(value, "$model_catalog_url");
  if (path == discovery_path) return value.is_boolean() && value.get<bool>();
  return false;
}

Status validate(const Json& tmpl) {
  if (!check(tmpl)) return fail(fail());
  return {};
}

bool native_catalog(const Json& tmpl) {
  const Json* catalog = follow(tmpl, {"set", "model_providers", "custom", "model_catalog_url"});
  const Json* discovery = follow(tmpl, {"set", "features", "api_key_model_discovery"});
  return catalog != nullptr && is_text(*catalog, "$model_catalog_url") && discovery != nullptr &&
         discovery->is_boolean() && discovery->get<bool>();
}

bool matches(const Json& tmpl, const Json& request) {
  if (native_catalog(tmpl)) {
    const auto client = version_at(request, "clientVersion");
    if (!client) return false;
    const semver::Version least{0, 1, 3, {}, {}};
    // Only major, minor and patch are compared, so a pre-release such as 0.1.3-beta counts as
    // 0.1.3 and passes, where plain semver order would put it below.
    if (semver::compare(semver::Version{client->major, client->minor, client->patch, {}, {}}, least) < 0) return false;
  }
  const Json* is_default = member(tmpl, "default");
  if (is_default != nullptr && is_default->is_boolean() && is_default->get<bool>()) return true;
  const Json* wanted = member(request, "targets");
  // A template that is not the default needs something to cover, so a request without targets does
  // not match it.
  if (wanted == nullptr || !wanted->is_array() || wanted->empty()) return false;
  const Json* ours = member(tmpl, "targets");
  for (const auto& target : *wanted) {
    const auto runtime = version_at(target, "runtimeVersion");
    if (!runtime) return false;
    bool covered = false;
    if (ours != nullptr && ours->is_array()) {
      for (const auto& candidate : *ours) {
        if (covers(candidate, target, *runtime)) {
          covered = true;
          break;
        }
      }
    }
    // One uncovered target rules the template out, though different targets may be covered by
    // different candidates. For codex-native-catalog, a request for cli 0.156.0 and desktop
    // 0.155.0 fails on the second.
    if (!covered) return false;
  }
  return true;
}

Status validate_response(const Json& response, const Json& request) {
  if (!exact(response, {"schemaVersion", "release", "request", "template"})) return fail(fail());
  const Json* schema = member(response, "schemaVersion");
  const Json* release = member(response, "release");
  const Json* answered = member(response, "request");
  const Json* tmpl = member(response, "template");
  if (schema == nullptr || !integer_within(*schema, 1, 1)) return fail(fail());
  if (release == nullptr || !integer_within(*release, 1, max_release)) return fail(fail());
  // The answer must echo the request, which ties it to the question asked and lets Service::find()
  // look entries up by it.
  if (answered == nullptr || !json::equal(*answered, request)) return fail(fail());
  if (tmpl == nullptr) return fail(fail());
  // Null is a valid answer and skips both tests. Otherwise check() goes first, so matches() sees
  // only a well-formed template.
  if (!tmpl->is_null() && (!check(*tmpl) || !matches(*tmpl, request))) return fail(fail());
  return {};
}

std::string digest(const Json& tmpl) { return text::sha256_hex(compact(tmpl)); }

Json metadata(const Json& tmpl) {
  if (tmpl.is_null()) return nullptr;
  const Json* id = member(tmpl, "id");
  const Json* version = member(tmpl, "version");
  Json out = Json::object();
  out["id"] = id ? *id : Json();
  out["version"] = version ? *version : Json();
  out["digest"] = digest(tmpl);
  return out;
}

}  // namespace velkaris::templates
