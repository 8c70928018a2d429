#pragma once
// Template rules: what a configuration template may contain, whether it fits the detected
// installations, and its identity. Every template and every answer of the configuration service is
// judged here before use. Pure functions of JSON values; any thread may call them.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace velkaris::templates {

using velkaris::fail;

// The one refusal of every rule here.
inline constexpr std::string_view refusal = "远端配置格式无效，已保留现有配置。";

// The refusal message as an owned text.
std::string fail();

// One value of a template's "set": the keys from "set" down to it, and the value (not an object).
struct Leaf {
  std::vector<std::string> keys;
  json::Json value;
  // The keys joined with "." (keys never contain "."), e.g. "model_providers.custom.base_url".
  std::string path() const;
};

// Whether `value` is an object all of whose keys are among `keys` (keys may be missing).
bool exact(const json::Json& value, std::initializer_list<std::string_view> keys);

// The leaves of a "set" object, depth first in key order. Refuses a value that is not an object,
// an empty key, a key with ".", "__proto__", "prototype" or "constructor", and a path of more than 4 keys.
Result<std::vector<Leaf>> flatten(const json::Json& set);

// Whether the whitelist admits this leaf (a dotted path) with this value; unknown paths are not admitted.
bool allowed(std::string_view path, const json::Json& value);

// Nothing when `tmpl` is a well-formed template (keys, id, version, default, no API key anywhere,
// targets with their ranges, the set's leaves, placeholders and whitelist, an empty "remove", and
// native model discovery only as a pair and never on the default); else the refusal.
Status validate(const json::Json& tmpl);

// Whether the template's "set" turns on native model discovery (the catalog address placeholder
// and the discovery feature together).
bool native_catalog(const json::Json& tmpl);

// Whether `tmpl` applies to the template request `request`: a native template needs a client version
// of at least 0.1.3; a default template applies to everything else; any other must cover every
// requested target with one of its own (kind, runtime range, app range). Never fails; answers false.
bool matches(const json::Json& tmpl, const json::Json& request);

// Nothing when `response` is a well-formed answer of the configuration service to `request`: only
// "schemaVersion" (1), "release" (1 to 2^53-1), "request" (equal to `request`) and "template"
// (present; null, or a valid template that matches). Else the refusal.
Status validate_response(const json::Json& response, const json::Json& request);

// 64 lowercase hex digits: SHA-256 of the template as compact JSON (keys in stored order, no blanks,
// only '"', '\\' and control characters escaped).
std::string digest(const json::Json& tmpl);

// null for null; else {"id", "version", "digest"}: the template's "id" and "version" (null when
// absent) and its digest.
json::Json metadata(const json::Json& tmpl);

}  // namespace velkaris::templates
