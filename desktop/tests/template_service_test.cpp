/*
 * Tests how the template service picks a template for a request and keeps earlier answers on disk.
 * Small builders make requests, answers and a Service over a temporary folder, starting from the
 * real built-in document. The first tests pin that document, since the later ones rely on its
 * release and on the order of its templates. The rest follow an answer from choice through the
 * cached and selected lists to the saved file and back, where loading checks it again.
 */
#include "templates/service.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/support.hpp"
#include "templates/rules.hpp"
#include "base/text.hpp"

namespace velkaris::templates {
namespace {

using json::Json;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

Json parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Json();
}

// Loads the document afresh and returns it by value, so a test may add templates to its copy
// without touching another's.
Json builtin() { return *load_builtin(); }

// A request with one target of each given kind and runtime version (null for none).
Json request(std::vector<std::pair<std::string, Json>> targets, std::string client = "0.2.4") {
  // Starts as an explicit array, so a request without targets holds [] and not null.
  Json list = Json::array();
  for (auto& [kind, runtime] : targets) list.push_back(Json{{"kind", kind}, {"runtimeVersion", runtime}});
  return Json{{"clientVersion", client}, {"targets", list}};
}

Json cli(const std::string& version) { return request({{"cli", version}}); }

// An answer of the configuration service with the built-in default template.
Json answer(const Json& req, int release = 7, bool with_template = true) {
  // Release 7 equals the built-in one, the lowest that loading from the cache keeps. The template
  // at index 0 is the default one, which fits any request, so the answer is valid whatever
  // versions `req` names.
  return Json{{"schemaVersion", 1},
              {"release", release},
              {"request", req},
              {"template", with_template ? builtin()["templates"][0] : Json(nullptr)}};
}

// Hands the lists to the constructor directly, so a test can set up any state without writing a
// cache file first.
Service service(const fs::path& dir, Json document = builtin(), List cached = {}, List selected = {}) {
  return Service(dir, Loaded{std::move(document), std::move(cached), std::move(selected)}, *network::build_client(true),
                 Remote{"https://127.0.0.1:9"});
}

// Gives the text "null" for a missing template, because reading an id from it would throw. A wrong
// choice then shows up as a plain mismatch.
std::string id_of(const Json& answer) {
  return answer["template"].is_null() ? "null" : answer["template"]["id"].get<std::string>();
}

TEST(BuiltinDocument, IsPinnedByteForByteAndLoads) {
  const auto text = builtin_document();
  // Size and hash pin the exact bytes, so an intended edit of the document has to update both
  // numbers.
  EXPECT_EQ(text.size(), 1771u);
  EXPECT_EQ(text::sha256_hex(text), "16ae09e445209de7ea123c0762c2794b536a892cbcb70d7565bfa927462cf226");
  // Pretty JSON with a two-space indent and a final newline: it renders back to itself.
  EXPECT_EQ(json::dump_pretty(builtin()), text);
  EXPECT_EQ(builtin()["release"], 7);
}

TEST(BuiltinDocument, BrokenDocumentsStopLoading) {
  // Well-formed as a document but with an invalid template. It separates the two errors: a wrong
  // shape gives broken_builtin, a template that fails validation gives refusal.
  const Json bad_template = parse(R"({"release":7,"templates":[{"id":"x"}]})");
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"not json", std::string(broken_builtin)},
      {R"({"release":7})", std::string(broken_builtin)},
      {R"({"release":7,"templates":{}})", std::string(broken_builtin)},
      {"[]", std::string(broken_builtin)},
      {json::dump(bad_template), std::string(refusal)},
  };
  for (const auto& c : cases) {
    auto loaded = load_builtin(c.text);
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_EQ(loaded.error(), c.message) << c.text;
  }
}

TEST(Bundled, ChoosesTheNativeTemplateOnlyWhenEveryTargetFits) {
  TempDir dir;
  const auto templates = service(dir.path());
  const struct {
    Json request;
    std::string id;
  } cases[] = {
      {cli("0.156.0"), "codex-native-catalog"},
      {cli("0.155.9"), "codex-default"},
      {request({{"cli", "0.160.0"}, {"desktop", nullptr}}), "codex-default"},
      {request({}), "codex-default"},
      {request({{"cli", "0.156.0"}}, "0.1.2"), "codex-default"},  // client too old for native discovery
  };
  for (const auto& c : cases) {
    const Json got = templates.bundled(c.request);
    EXPECT_EQ(id_of(got), c.id) << c.request;
    // Comparing dumps checks the order of the keys too. The template is taken from the result
    // itself, as its id was checked just above.
    EXPECT_EQ(json::dump(got), json::dump(Json{{"schemaVersion", 1},
                                               {"release", 7},
                                               {"request", c.request},
                                               {"template", got["template"]}}));
  }
}

TEST(Bundled, HighestVersionWinsAndATieGivesNoTemplate) {
  TempDir dir;
  // Copies the native template at index 1 under another id, so two templates fit the same request
  // and only the version can decide.
  const auto with_second = [](const char* version) {
    Json document = builtin();
    Json second = document["templates"][1];
    second["id"] = "codex-native-second";
    second["version"] = version;
    document["templates"].push_back(second);
    return document;
  };
  // Versions compare by number: 1.0.10 beats 1.0.4, though as text it would sort before it.
  const auto newer = service(dir.path(), with_second("1.0.10"));
  EXPECT_EQ(newer.bundled(cli("0.156.0"))["template"]["version"], "1.0.10");

  // With equal versions neither native template is taken, and the default one does not step in.
  // current() then reports the null template as an error.
  const auto tie = service(dir.path(), with_second("1.0.4"));
  EXPECT_TRUE(tie.bundled(cli("0.156.0"))["template"].is_null());
  auto current = tie.current(cli("0.156.0"));
  ASSERT_FALSE(current);
  EXPECT_EQ(current.error(), no_template);
}

TEST(Insert, ReplacesTheSameRequestAndKeepsTwentyEntries) {
  List list;
  // Fills the list to its limit with runtimes 0.1.0 to 0.1.19, so the next new request has to push
  // one out.
  for (int i = 0; i < 20; ++i) Service::insert(list, answer(cli("0.1." + std::to_string(i))));
  // The same request with its keys in another order replaces the entry and moves it to the end.
  Json same = Json{{"targets", cli("0.1.3")["targets"]}, {"clientVersion", "0.2.4"}};
  Service::insert(list, answer(same, 8));
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.back()["release"], 8);
  // Compares addresses: find() points into the list itself, so its result should not be used after
  // the next insert.
  EXPECT_EQ(Service::find(list, cli("0.1.3")), &list.back());

  Service::insert(list, answer(cli("0.2.0")));
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(Service::find(list, cli("0.1.0")), nullptr);  // the oldest went
  EXPECT_NE(Service::find(list, cli("0.1.1")), nullptr);
  EXPECT_EQ(Service::find(list, cli("9.9.9")), nullptr);
}

TEST(Current, PrefersSelectedThenCachedThenBuiltIn) {
  TempDir dir;
  const Json req = cli("0.156.0");
  Json older = answer(req, 7);
  Json newer = answer(req, 8);
  // The version shows which source won: 1.0.9 is the cached answer and 1.0.3 the selected one. The
  // selected answer wins although its release is the lower, 7 against 8.
  newer["template"]["version"] = "1.0.9";

  EXPECT_EQ(service(dir.path()).current(req)->at("id"), "codex-native-catalog");
  EXPECT_EQ(service(dir.path(), builtin(), {newer}).current(req)->at("version"), "1.0.9");
  EXPECT_EQ(service(dir.path(), builtin(), {newer}, {older}).current(req)->at("version"), "1.0.3");

  // A cached answer without a template blocks the request even with a selected template.
  auto blocked = service(dir.path(), builtin(), {answer(req, 8, false)}, {older}).current(req);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), no_template);
}

TEST(Cache, SavesCompactOwnerOnlyAndLoadsBack) {
  TempDir dir;
  const List cached = {answer(cli("0.150.0"), 8, false), answer(cli("0.151.0"))};
  const List selected = {answer(cli("0.151.0"))};
  // The service is a temporary and gone after this line, so what load_cache returns below can only
  // come from the file.
  ASSERT_TRUE(service(dir.path(), builtin(), cached, selected).save());

  const auto file = dir / "templates-v2.json";
  EXPECT_EQ(testing::mode_of(file), 0600u);
  EXPECT_EQ(read_file(file), json::dump(Json{{"cached", cached}, {"selected", selected}}));
  const Loaded back = load_cache(dir.path(), builtin());
  EXPECT_EQ(json::dump(back.cached), json::dump(cached));
  EXPECT_EQ(json::dump(back.selected), json::dump(selected));
}

TEST(Cache, FailedSaveKeepsTheListsAndReportsTheWrite) {
  TempDir dir;
  // A plain file stands where the folder should be, so the write fails whatever rights the test
  // runs with.
  write_file(dir / "file", "");
  auto templates = service(dir / "file", builtin(), {answer(cli("0.150.0"))});
  auto saved = templates.save();
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  EXPECT_EQ(templates.cached().size(), 1u);
}

TEST(Cache, LoadingDropsWhatTheSystemWouldNeverWrite) {
  const Json good = answer(cli("0.150.0"));
  const auto with_request = [](const Json& req) { return answer(req); };
  const auto desktop_app = [](Json app, const char* kind = "desktop") {
    return Json{{"clientVersion", "0.2.4"},
                {"targets", Json::array({Json{{"kind", kind}, {"runtimeVersion", "0.150.0"}, {"appVersion", app}}})}};
  };
  // A release below the built-in 7 is dropped, a higher one kept. The client version may be absent
  // but not null, and the same goes for a desktop app version. The native template is valid in
  // itself but needs 0.156.0, so it goes for runtime 0.150.0.
  const struct {
    const char* name;
    Json entry;
    bool kept;
  } cases[] = {
      {"good", good, true},
      {"release 8", answer(cli("0.150.1"), 8), true},
      {"release 6", answer(cli("0.150.2"), 6), false},
      {"release as text", [] { Json e = answer(cli("0.150.3")); e["release"] = "7"; return e; }(), false},
      {"desktop app version", with_request(desktop_app("1.0.0")), true},
      {"app version on cli", with_request(desktop_app("1.0.0", "cli")), false},
      {"app version null", with_request(desktop_app(nullptr)), false},
      {"other kind", with_request(request({{"claude", "0.150.0"}})), false},
      {"bad runtime", with_request(request({{"cli", "v1"}})), false},
      {"client null", with_request(Json{{"clientVersion", nullptr}, {"targets", Json::array()}}), false},
      {"no client", with_request(Json{{"targets", Json::array()}}), true},
      {"extra request key", with_request(Json{{"targets", Json::array()}, {"x", 1}}), false},
      {"template not matching", [] { Json e = answer(cli("0.150.0")); e["template"] = builtin()["templates"][1]; return e; }(), false},
      {"not an object", Json("entry"), false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "templates-v2.json", json::dump(Json{{"cached", Json::array({c.entry})}, {"selected", Json::array({good})}}));
    const Loaded loaded = load_cache(dir.path(), builtin());
    EXPECT_EQ(loaded.cached.size(), c.kept ? 1u : 0u) << c.name;
    // The good entry in the other list must survive, so a bad entry in one list does not cost the
    // other.
    EXPECT_EQ(loaded.selected.size(), 1u) << c.name;
  }
}

TEST(Cache, LoadingDropsWholeListsOfTheWrongSize) {
  Json many = Json::array();
  // One more than the limit of twenty. The list is dropped as a whole, not cut to its newest
  // entries.
  for (int i = 0; i < 21; ++i) many.push_back(answer(cli("0.1." + std::to_string(i))));
  const Json twenty = Json(std::vector<Json>(many.begin(), many.begin() + 20));
  const struct {
    std::string text;
    // Entries expected after loading. Each list is judged alone, so one of the wrong size or type
    // leaves the other's 20 in place, while text that does not parse loses both.
    std::size_t cached, selected;
  } cases[] = {
      {json::dump(Json{{"cached", many}, {"selected", twenty}}), 0, 20},
      {json::dump(Json{{"cached", Json::array()}, {"selected", twenty}}), 0, 20},
      {json::dump(Json{{"selected", twenty}}), 0, 20},
      {json::dump(Json{{"cached", twenty}, {"selected", Json::object()}}), 20, 0},
      {"{\"cached\":", 0, 0},
      {"[]", 0, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "templates-v2.json", c.text);
    const Loaded loaded = load_cache(dir.path(), builtin());
    EXPECT_EQ(loaded.cached.size(), c.cached) << c.text.substr(0, 40);
    EXPECT_EQ(loaded.selected.size(), c.selected) << c.text.substr(0, 40);
  }
}

TEST(Load, MakesTheCacheFolderPrivateAndWritesNothing) {
  TempDir dir;
  auto loaded = load(dir / "data/cache");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(testing::mode_of(dir / "data/cache"), 0700u);
  EXPECT_TRUE(fs::is_empty(dir / "data/cache"));
  EXPECT_TRUE(loaded->cached.empty());

  write_file(dir / "plain", "");
  // The parent is a plain file, so the folder cannot be made and loading fails.
  EXPECT_FALSE(load(dir / "plain/cache"));
  // The folder is fine here, but a broken built-in document stops loading too.
  EXPECT_FALSE(load(dir / "data/cache", "{}"));
}

}  // namespace
}  // namespace velkaris::templates
