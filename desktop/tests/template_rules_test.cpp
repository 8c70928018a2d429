/*
 * Pins the rules for configuration templates: which ones are valid, which fit a request, which
 * responses are accepted and how a template is digested. Two builders supply a default and a
 * native template, and the tables change copies of them, so most cases differ from a good template
 * in a single point. The validation test comes first because the matching and response tests build
 * on the same two templates. The tests share no mutable state and touch neither files nor the
 * network, so they can run in any order.
 */
#include "templates/rules.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.hpp"

namespace velkaris::templates {
namespace {

using json::Json;

// Reports bad test text as a failure and returns a null value, so the caller never dereferences an
// empty result. EXPECT is needed here because the ASSERT macros of GoogleTest only work in
// functions that return void.
Json parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

// The built-in default template.
Json default_template() {
  // The words starting with $ are placeholders that the rules want to find literally, so they must
  // not be filled in here. An empty target list and "default":true belong together: the cases
  // below refuse a default template with a target, and a non-default one without. The digest test
  // spells out this id and version, so a change here has to be made there too.
  return parse(R"({"id":"codex-default","version":"1.0.3","targets":[],"set":{
    "model_provider":"custom","model":"$model","model_reasoning_effort":"high",
    "model_providers":{"custom":{"name":"OpenAI","base_url":"$base_url","wire_api":"responses",
      "requires_openai_auth":false,"supports_websockets":true,"experimental_bearer_token":"$api_key",
      "http_headers":{"x-openai-actor-authorization":"$base_url"}}}},"remove":[],"default":true})");
}

// The built-in template with native model discovery, for both kinds from 0.156.0 on.
Json native_template() {
  // Starts from the default template, so both share the provider settings and a change to those
  // reaches the cases of both kinds.
  Json t = default_template();
  t["id"] = "codex-native-catalog";
  t["version"] = "1.0.4";
  // The order matters to the tests below, which reach the entries by index: 0 is cli and 1 is
  // desktop. The app range cases need index 1, since an app range on cli is refused.
  t["targets"] = parse(R"([{"kind":"cli","runtimeRange":">=0.156.0"},{"kind":"desktop","runtimeRange":">=0.156.0"}])");
  t["set"]["model_providers"]["custom"]["model_catalog_url"] = "$model_catalog_url";
  // This flag and model_catalog_url are valid only as a pair. The cases that take away either one,
  // or set the flag to false, are refused.
  t["set"]["features"] = parse(R"({"api_key_model_discovery":true})");
  // Has to be cleared because the copy came with true, and a default template may not have
  // targets.
  t["default"] = false;
  return t;
}

// Writes through a JSON pointer, which creates missing objects on the way. The fifth-level case
// relies on this: setting /http_headers/more/deeper also makes "more".
void put(Json& t, const std::string& pointer, Json value) { t[Json::json_pointer(pointer)] = std::move(value); }

// Erases through the parent, since a key can only be removed from the object that holds it. For
// /set/model_providers/custom/model_catalog_url the parent is the custom provider and the erased
// key is model_catalog_url.
void drop(Json& t, const std::string& pointer) {
  const Json::json_pointer at(pointer);
  t[at.parent_pointer()].erase(at.back());
}

// A JSON pointer prefix, so it starts with a slash and callers append "/key". The dotted paths
// given to allowed() and returned by path() are another notation.
const std::string custom = "/set/model_providers/custom";

// One row of the validation table. The template comes from a function, so it is built only when
// the loop reaches its row.
struct ValidationCase {
  const char* name;
  std::function<Json()> make;
  bool accepted;
};

// Takes the base by value, so a change stays within its own case and cannot leak into the next
// one.
Json changed(Json base, const std::function<void(Json&)>& change) {
  change(base);
  return base;
}

// The first two rows show that both unchanged bases are accepted. Without them a broken base would
// make each refusal below pass for the wrong reason.
TEST(TemplateRules, ValidatesEveryRule) {
  // The returned function keeps its own copy of the change. It runs in the loop, long after this
  // parameter is gone, so capturing by reference would dangle.
  const auto from_default = [](std::function<void(Json&)> change) {
    return [change] { return changed(default_template(), change); };
  };
  // Use this base for rules about targets, ranges and model discovery, which need a template with
  // targets. Rules about the settings both kinds share start from the default template.
  const auto from_native = [](std::function<void(Json&)> change) {
    return [change] { return changed(native_template(), change); };
  };
  // Limits are tested on both sides. The range ">=0.156.0" has 9 bytes, so 91 spaces give the
  // accepted 100 and 92 give the refused 101. Two targets plus 8 copies make the accepted ten,
  // plus 9 the refused eleven. The name limit counts characters, not bytes: 80 times "网" is 240
  // bytes of UTF-8 and passes. Numbers are parsed from text because their spelling matters: 10
  // passes where 10.0 does not, and 0 where -0 does not, a difference that a C++ literal -0 would
  // lose.
  const ValidationCase cases[] = {
      {"built-in default", default_template, true},
      {"built-in native", native_template, true},
      {"not an object", [] { return parse("[]"); }, false},
      {"unknown key", from_default([](Json& t) { t["extra"] = 1; }), false},
      {"uppercase id", from_default([](Json& t) { t["id"] = "Codex"; }), false},
      {"underscore id", from_default([](Json& t) { t["id"] = "codex_default"; }), false},
      {"empty id", from_default([](Json& t) { t["id"] = ""; }), false},
      {"64-byte id", from_default([](Json& t) { t["id"] = std::string(64, 'a'); }), true},
      {"65-byte id", from_default([](Json& t) { t["id"] = std::string(65, 'a'); }), false},
      {"missing id", from_default([](Json& t) { t.erase("id"); }), false},
      {"two-part version", from_default([](Json& t) { t["version"] = "1.0"; }), false},
      {"version with v", from_default([](Json& t) { t["version"] = "v1.0.3"; }), false},
      {"default as text", from_default([](Json& t) { t["default"] = "true"; }), false},
      {"key in the name", from_default([&](Json& t) { put(t, custom + "/name", "sk-abcdefghijkl"); }), false},
      {"eleven key letters", from_default([&](Json& t) { put(t, custom + "/name", "sk-abcdefghijk"); }), true},
      {"key as the id", from_default([](Json& t) { t["id"] = "sk-abcdefghijkl"; }), false},
      {"default with a target", from_default([&](Json& t) { t["targets"].push_back(parse(R"({"kind":"cli","runtimeRange":"*"})")); }), false},
      {"targets not an array", from_default([](Json& t) { t["targets"] = Json::object(); }), false},
      {"not default without targets", from_native([](Json& t) { t["targets"] = Json::array(); }), false},
      {"ten targets", from_native([](Json& t) { for (int i = 0; i < 8; ++i) t["targets"].push_back(t["targets"][0]); }), true},
      {"eleven targets", from_native([](Json& t) { for (int i = 0; i < 9; ++i) t["targets"].push_back(t["targets"][0]); }), false},
      {"unknown kind", from_native([](Json& t) { t["targets"][0]["kind"] = "claude"; }), false},
      {"target key", from_native([](Json& t) { t["targets"][0]["os"] = "macos"; }), false},
      {"target not an object", from_native([](Json& t) { t["targets"][0] = "cli"; }), false},
      {"range that is no range", from_native([](Json& t) { t["targets"][0]["runtimeRange"] = "latest"; }), false},
      {"caret, tilde, x and hyphen ranges", from_native([](Json& t) { t["targets"][0]["runtimeRange"] = "^0.156.0 || ~1.2 || 2.x || 3.0.0 - 3.5"; }), true},
      {"101-byte range", from_native([](Json& t) { t["targets"][0]["runtimeRange"] = ">=0.156.0" + std::string(92, ' '); }), false},
      {"100-byte range", from_native([](Json& t) { t["targets"][0]["runtimeRange"] = ">=0.156.0" + std::string(91, ' '); }), true},
      {"app range", from_native([](Json& t) { t["targets"][1]["appRange"] = parse(R"({"min":"1.2.3","maxExclusive":"1.2.3.1"})"); }), true},
      {"app range on cli", from_native([](Json& t) { t["targets"][0]["appRange"] = parse(R"({"min":"1.0.0","maxExclusive":"2.0.0"})"); }), false},
      {"app range null", from_native([](Json& t) { t["targets"][1]["appRange"] = nullptr; }), false},
      {"empty app range", from_native([](Json& t) { t["targets"][1]["appRange"] = Json::object(); }), false},
      {"app range min equals max", from_native([](Json& t) { t["targets"][1]["appRange"] = parse(R"({"min":"1.2.3","maxExclusive":"1.2.3.0"})"); }), false},
      {"app range upside down", from_native([](Json& t) { t["targets"][1]["appRange"] = parse(R"({"min":"2.0.0","maxExclusive":"1.9.9"})"); }), false},
      {"app range leading zero", from_native([](Json& t) { t["targets"][1]["appRange"] = parse(R"({"min":"1.02.0","maxExclusive":"2.0.0"})"); }), false},
      {"app range key", from_native([](Json& t) { t["targets"][1]["appRange"] = parse(R"({"min":"1.0.0","maxExclusive":"2.0.0","max":"3.0.0"})"); }), false},
      {"dotted key", from_default([](Json& t) { t["set"]["model_providers.custom"] = Json::object(); }), false},
      {"empty key", from_default([](Json& t) { t["set"][""] = Json::object(); }), false},
      {"__proto__ key", from_default([&](Json& t) { put(t, custom + "/__proto__", Json::object()); }), false},
      {"constructor key", from_default([&](Json& t) { put(t, custom + "/constructor", Json::object()); }), false},
      {"empty object at the fourth level", from_default([&](Json& t) { put(t, custom + "/http_headers/more", Json::object()); }), true},
      {"fifth level", from_default([&](Json& t) { put(t, custom + "/http_headers/more/deeper", Json::object()); }), false},
      {"set not an object", from_default([](Json& t) { t["set"] = Json::array(); }), false},
      {"set missing", from_default([](Json& t) { t.erase("set"); }), false},
      {"placeholder missing", from_default([&](Json& t) { drop(t, custom + "/experimental_bearer_token"); }), false},
      {"placeholder changed", from_default([](Json& t) { t["set"]["model"] = "gpt-5"; }), false},
      {"header placeholder changed", from_default([&](Json& t) { put(t, custom + "/http_headers/x-openai-actor-authorization", "$api_key"); }), false},
      {"provider missing", from_default([](Json& t) { t["set"].erase("model_provider"); }), false},
      {"provider changed", from_default([](Json& t) { t["set"]["model_provider"] = "openai"; }), false},
      {"unknown leaf", from_default([&](Json& t) { put(t, custom + "/env_key", "KEY"); }), false},
      {"effort xhigh", from_default([](Json& t) { t["set"]["model_reasoning_effort"] = "xhigh"; }), true},
      {"effort max", from_default([](Json& t) { t["set"]["model_reasoning_effort"] = "max"; }), false},
      {"summary none", from_default([](Json& t) { t["set"]["model_reasoning_summary"] = "none"; }), true},
      {"summary brief", from_default([](Json& t) { t["set"]["model_reasoning_summary"] = "brief"; }), false},
      {"auth method", from_default([](Json& t) { t["set"]["preferred_auth_method"] = "apikey"; }), true},
      {"storage flag", from_default([](Json& t) { t["set"]["disable_response_storage"] = false; }), true},
      {"storage text", from_default([](Json& t) { t["set"]["disable_response_storage"] = "false"; }), false},
      {"wire api chat", from_default([&](Json& t) { put(t, custom + "/wire_api", "chat"); }), false},
      {"openai auth true", from_default([&](Json& t) { put(t, custom + "/requires_openai_auth", true); }), false},
      {"80-character name", from_default([&](Json& t) { std::string s; for (int i = 0; i < 80; ++i) s += "网"; put(t, custom + "/name", s); }), true},
      {"81-character name", from_default([&](Json& t) { put(t, custom + "/name", std::string(81, 'n')); }), false},
      {"empty name", from_default([&](Json& t) { put(t, custom + "/name", ""); }), false},
      {"retries 10", from_default([&](Json& t) { put(t, custom + "/request_max_retries", parse("10")); }), true},
      {"retries 11", from_default([&](Json& t) { put(t, custom + "/request_max_retries", parse("11")); }), false},
      {"retries 10.0", from_default([&](Json& t) { put(t, custom + "/request_max_retries", parse("10.0")); }), false},
      {"retries -1", from_default([&](Json& t) { put(t, custom + "/stream_max_retries", parse("-1")); }), false},
      {"retries -0", from_default([&](Json& t) { put(t, custom + "/stream_max_retries", parse("-0")); }), false},
      {"retries 0", from_default([&](Json& t) { put(t, custom + "/stream_max_retries", parse("0")); }), true},
      {"idle 999", from_default([&](Json& t) { put(t, custom + "/stream_idle_timeout_ms", parse("999")); }), false},
      {"idle 1000", from_default([&](Json& t) { put(t, custom + "/stream_idle_timeout_ms", parse("1000")); }), true},
      {"idle 600000", from_default([&](Json& t) { put(t, custom + "/stream_idle_timeout_ms", parse("600000")); }), true},
      {"idle 600001", from_default([&](Json& t) { put(t, custom + "/stream_idle_timeout_ms", parse("600001")); }), false},
      {"idle 1e3", from_default([&](Json& t) { put(t, custom + "/stream_idle_timeout_ms", parse("1e3")); }), false},
      {"remove missing", from_default([](Json& t) { t.erase("remove"); }), false},
      {"remove not empty", from_default([](Json& t) { t["remove"].push_back("model"); }), false},
      {"remove not an array", from_default([](Json& t) { t["remove"] = Json::object(); }), false},
      {"catalog without discovery", from_native([](Json& t) { t["set"].erase("features"); }), false},
      {"discovery without catalog", from_native([&](Json& t) { drop(t, custom + "/model_catalog_url"); }), false},
      {"discovery false", from_native([](Json& t) { t["set"]["features"]["api_key_model_discovery"] = false; }), false},
      {"catalog address", from_native([&](Json& t) { put(t, custom + "/model_catalog_url", "https://example.test/"); }), false},
      {"native default", from_native([](Json& t) { t["default"] = true; t["targets"] = Json::array(); }), false},
  };
  // Runs through all rows even after a mismatch, since EXPECT does not stop the test. The case
  // name in the message tells which row failed.
  for (const auto& c : cases) {
    const auto result = validate(c.make());
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    if (!result) {
      // One message stands for each refusal, so this check cannot tell which rule refused the
      // template. A new row should therefore break one rule only, or it may pass because of
      // another.
      EXPECT_EQ(result.error(), "远端配置格式无效，已保留现有配置。") << c.name;
    }
  }
  // Checks the shared message at its source, apart from any template.
  EXPECT_EQ(fail(), "远端配置格式无效，已保留现有配置。");
}

TEST(TemplateRules, FlattensDepthFirstInKeyOrder) {
  // The keys are out of alphabetical order on purpose: the leaves must follow the stored order, b
  // before a and z before y. An array or a null counts as one leaf, while the empty object "e"
  // yields none, so five inner names give only four leaves.
  const auto leaves = flatten(parse(R"({"b":1,"a":{"z":[1],"y":{"x":null,"e":{}}},"c":"t"})"));
  // ASSERT, because the next lines dereference the result.
  ASSERT_TRUE(leaves);
  std::vector<std::string> paths;
  for (const auto& leaf : *leaves) paths.push_back(leaf.path());
  EXPECT_EQ(paths, (std::vector<std::string>{"b", "a.z", "a.y.x", "c"}));
  // The keys are also kept one by one beside the dotted path, so a caller can walk the document
  // without splitting the text.
  EXPECT_EQ((*leaves)[1].keys, (std::vector<std::string>{"a", "z"}));
  EXPECT_EQ((*leaves)[1].value, parse("[1]"));
  // Flattening refuses a value that is not an object, and also a reserved key at any value.
  // "prototype" joins __proto__ and constructor from the validation table.
  EXPECT_FALSE(flatten(parse("[]")));
  EXPECT_FALSE(flatten(parse(R"({"prototype":1})")));
  EXPECT_FALSE(allowed("model_providers.custom.unknown", true));
  // Despite its name, exact() lets listed keys be absent: {"a":1} passes for a and b, and so does
  // an empty object. It refuses a key outside the list and a value that is no object, so required
  // keys need a check of their own.
  EXPECT_TRUE(exact(parse(R"({"a":1})"), {"a", "b"}));
  EXPECT_TRUE(exact(parse("{}"), {"a"}));
  EXPECT_FALSE(exact(parse(R"({"c":1})"), {"a", "b"}));
  EXPECT_FALSE(exact(parse("[]"), {"a"}));
  // Native means the catalog address together with the discovery flag. The last line has the
  // address without the flag and must not count.
  EXPECT_TRUE(native_catalog(native_template()));
  EXPECT_FALSE(native_catalog(default_template()));
  EXPECT_FALSE(native_catalog(parse(R"({"set":{"model_providers":{"custom":{"model_catalog_url":"$model_catalog_url"}}}})")));
}

// One row of the matching table. The request stays text here and is parsed in the loop, which lets
// a row leave a key out or write null exactly as a client would send it.
struct MatchCase {
  const char* name;
  Json tmpl;
  const char* request;
  bool matches;
};

// A default template matches whatever is asked, even an empty object. Any other needs at least one
// target in the request, and each of those must be covered by a target of the template.
TEST(TemplateRules, MatchesTemplatesAgainstRequests) {
  Json app_ranged = native_template();
  app_ranged["targets"][1]["appRange"] = parse(R"({"min":"26.1.0","maxExclusive":"26.2.0"})");
  Json split = native_template();
  split["targets"].erase(1);  // the command-line tool only
  // One target that does not fit spoils the whole match, as does a runtime version of null: cli
  // 0.160.0 fits, but desktop null beside it gives false. Pre-releases count as in range, so
  // 0.157.0-alpha.1 satisfies >=0.156.0. The client has its own floor for the native template:
  // 0.1.2 is refused and 0.1.3-rc.1 is taken, while "v1" is no version and fails.
  const MatchCase cases[] = {
      {"default, anything", default_template(), R"({"clientVersion":"0.2.4","targets":[]})", true},
      {"default, no request targets", default_template(), R"({})", true},
      {"pre-release inside the range", native_template(),
       R"({"clientVersion":"0.2.4","targets":[{"kind":"cli","runtimeVersion":"0.157.0-alpha.1"}]})", true},
      {"below the range", native_template(),
       R"({"clientVersion":"0.2.4","targets":[{"kind":"cli","runtimeVersion":"0.155.9"}]})", false},
      {"no targets", native_template(), R"({"clientVersion":"0.2.4","targets":[]})", false},
      {"unread runtime", native_template(),
       R"({"clientVersion":"0.2.4","targets":[{"kind":"cli","runtimeVersion":"0.160.0"},{"kind":"desktop","runtimeVersion":null}]})", false},
      {"both kinds covered", native_template(),
       R"({"clientVersion":"0.2.4","targets":[{"kind":"cli","runtimeVersion":"0.160.0"},{"kind":"desktop","runtimeVersion":"0.156.0","appVersion":"1.0.0"}]})", true},
      {"one kind uncovered", split,
       R"({"clientVersion":"0.2.4","targets":[{"kind":"cli","runtimeVersion":"0.160.0"},{"kind":"desktop","runtimeVersion":"0.160.0"}]})", false},
      {"kind differs", split, R"({"clientVersion":"0.2.4","targets":[{"kind":"desktop","runtimeVersion":"0.160.0"}]})", false},
      {"app version at min", app_ranged,
       R"({"clientVersion":"0.2.4","targets":[{"kind":"desktop","runtimeVersion":"0.160.0","appVersion":"26.1.0.0"}]})", true},
      {"app version at max", app_ranged,
       R"({"clientVersion":"0.2.4","targets":[{"kind":"desktop","runtimeVersion":"0.160.0","appVersion":"26.2.0"}]})", false},
      {"app version unknown", app_ranged,
       R"({"clientVersion":"0.2.4","targets":[{"kind":"desktop","runtimeVersion":"0.160.0"}]})", false},
      {"client 0.1.2", native_template(),
       R"({"clientVersion":"0.1.2","targets":[{"kind":"cli","runtimeVersion":"0.160.0"}]})", false},
      {"client 0.1.3-rc.1", native_template(),
       R"({"clientVersion":"0.1.3-rc.1","targets":[{"kind":"cli","runtimeVersion":"0.160.0"}]})", true},
      {"client not a version", native_template(),
       R"({"clientVersion":"v1","targets":[{"kind":"cli","runtimeVersion":"0.160.0"}]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(c.tmpl, parse(c.request)), c.matches) << c.name;

  // A target with an app range passes over a request without app version; another target may take it.
  Json either = app_ranged;
  // Appended as a third entry with no app range, so the search has to go on after the desktop
  // target at index 1 fails.
  either["targets"].push_back(parse(R"({"kind":"desktop","runtimeRange":">=0.1.0"})"));
  EXPECT_TRUE(matches(either, parse(R"({"clientVersion":"0.2.4","targets":[{"kind":"desktop","runtimeVersion":"0.160.0"}]})")));
}

// A response has to repeat the request it answers, and its template must be valid and also match
// that request. This keeps an answer meant for other versions from being applied.
TEST(TemplateRules, ValidatesResponsesAgainstTheirRequest) {
  const Json request = parse(R"({"clientVersion":"0.2.4","targets":[{"kind":"cli","runtimeVersion":"0.160.0"}]})");
  // The head is passed as text so that the spelling of a number reaches the parser, as with
  // schemaVersion 1.0. The template is set afterwards, and nullptr becomes a JSON null, which is
  // not the same as a missing key.
  const auto response = [&](const std::string& head, const Json& tmpl) {
    Json r = parse("{" + head + "}");
    r["template"] = tmpl;
    return r;
  };
  // The same request as above with its keys swapped, both outside and inside the target. Since
  // Json keeps the order of keys, the comparison has to ignore it on purpose.
  const std::string fields = R"("schemaVersion":1,"release":7,"request":{"targets":[{"runtimeVersion":"0.160.0","kind":"cli"}],"clientVersion":"0.2.4"})";
  // Only the targets differ from the accepted native template: 0.160.0 lies below 1.0.0, so the
  // response is refused for not fitting the request.
  Json unmatched = native_template();
  unmatched["targets"] = parse(R"([{"kind":"cli","runtimeRange":">=1.0.0"}])");
  // Leaves the key out altogether. A null template is a proper answer that says there is none, but
  // an absent key is refused.
  Json without_template = parse("{" + fields + "}");
  Json extra = response(fields, nullptr);
  extra["signature"] = "x";
  // Release numbers run from 1 to 9007199254740991, which is 2^53-1, the largest integer up to
  // which a double holds each one exactly. Schema 1.0 is refused though it equals 1, so the type
  // of the number counts as well as its value.
  const struct {
    const char* name;
    Json response;
    bool accepted;
  } cases[] = {
      {"template, keys of the request reordered", response(fields, native_template()), true},
      {"no template", response(fields, nullptr), true},
      {"default template", response(fields, default_template()), true},
      {"template missing", without_template, false},
      {"further key", extra, false},
      {"schema 1.0", response(R"("schemaVersion":1.0,"release":7,"request":)" + json::dump(request), nullptr), false},
      {"schema 2", response(R"("schemaVersion":2,"release":7,"request":)" + json::dump(request), nullptr), false},
      {"release 0", response(R"("schemaVersion":1,"release":0,"request":)" + json::dump(request), nullptr), false},
      {"release 2^53-1", response(R"("schemaVersion":1,"release":9007199254740991,"request":)" + json::dump(request), nullptr), true},
      {"release 2^53", response(R"("schemaVersion":1,"release":9007199254740992,"request":)" + json::dump(request), nullptr), false},
      {"release text", response(R"("schemaVersion":1,"release":"7","request":)" + json::dump(request), nullptr), false},
      {"other request", response(R"("schemaVersion":1,"release":7,"request":{"clientVersion":"0.2.4","targets":[]})", nullptr), false},
      {"invalid template", response(fields, parse(R"({"id":"x"})")), false},
      {"template for other versions", response(fields, unmatched), false},
  };
  for (const auto& c : cases) {
    const auto result = validate_response(c.response, request);
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    if (!result) {
      EXPECT_EQ(result.error(), "远端配置格式无效，已保留现有配置。") << c.name;
    }
  }
  // A response that is no object must be refused rather than searched for keys.
  EXPECT_FALSE(validate_response(parse("[]"), request));
}

TEST(TemplateRules, DigestHashesTheCompactTextInStoredKeyOrder) {
  // Covers what could make two writers disagree on the bytes: short escapes, other control
  // characters, DEL, a slash, text beyond ASCII, a space between members and keys out of
  // alphabetical order.
  const Json tmpl = parse(
      "{\"z\":\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\\u007f/\xC3\xA9\",\"a\":[10,-3,true,null,{}], \"id\":\"x\"}");
  const std::string compact =
      "{\"z\":\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/\xC3\xA9\",\"a\":[10,-3,true,null,{}],\"id\":\"x\"}";
  EXPECT_EQ(digest(tmpl), text::sha256_hex(compact));
  EXPECT_EQ(digest(tmpl).size(), 64u);

  // No template gives null metadata, not an object with empty fields.
  EXPECT_EQ(metadata(nullptr), Json());
  const Json meta = metadata(default_template());
  // Compared as text, so the order id, version, digest is part of the check. The digest covers the
  // whole template, not just the two fields shown.
  EXPECT_EQ(json::dump(meta), R"({"id":"codex-default","version":"1.0.3","digest":")" + digest(default_template()) + "\"}");
  // A missing version is written as null, so the three keys are there in any case.
  EXPECT_EQ(json::dump(metadata(parse(R"({"id":"only"})"))),
            R"({"id":"only","version":null,"digest":")" + digest(parse(R"({"id":"only"})")) + "\"}");
  EXPECT_NE(digest(default_template()), digest(native_template()));
}

}  // namespace
}  // namespace velkaris::templates
