/*
 * Checks the two ways a gateway's models reach Codex: a catalog file that the configuration names,
 * and native discovery through a model address. A test writes a configuration, prepares a plan,
 * attaches one of the two and compares the rendered text and side files; landing the plan then
 * lets a later one start from its result. The companion file and the native record hold the user's
 * replaced settings, so that the official channel can put them back. The remaining tests cover
 * which records, paths and catalogs are accepted, and that a refusal leaves the plan as it was.
 */
#include "codex/catalogs.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/document.hpp"
#include "codex/store.hpp"
#include "support/support.hpp"

namespace velkaris::codex {
using namespace config;
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Gives only the address and token, so every other key in `provider` below must have come from the
// template.
constexpr std::string_view gateway = R"(model = "gpt-5"
model_provider = "custom"

[model_providers.custom]
base_url = "https://gw.example/v1"
experimental_bearer_token = "sk-test-0123456789abcdef"
)";

// The gateway's provider section once the default template is applied to `gateway`.
const std::string provider = R"(
[model_providers.custom]
base_url = "https://gw.example/v1"
experimental_bearer_token = "sk-test-0123456789abcdef"
name = "OpenAI"
wire_api = "responses"
requires_openai_auth = false
supports_websockets = true
http_headers = { x-openai-actor-authorization = "https://gw.example/v1" }
)";

// A complete entry plus an extra top-level "etag", which has to survive into the stored catalog.
const std::string catalog_text = R"({"models":[)" + testing::codex_model("gpt-5") + R"(],"etag":"1"})";

// A catalog whose one entry has only the keys the model list reads: Codex cannot read it.
constexpr std::string_view bare_catalog =
    R"({"models":[{"slug":"gpt-5","display_name":"GPT-5","description":"d","visibility":"list","supported_in_api":true}]})";

// Bad text is recorded as a failure but yields a null value, so the test carries on instead of
// dereferencing an empty result.
json::Json parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Json();
}

// Holds the expected places of the side files, worked out by hand rather than asked of the code
// under test, so a changed location shows up as a failure.
class CatalogTest : public ::testing::Test {
 protected:
  CatalogTest()
      : top(fs::canonical(dir.path())),
        codex(top / "codex"),
        file(codex / "config.toml"),
        catalog(codex / "models_cache_qor.json"),
        companion(codex / "models_cache_qor.previous.json"),
        record(codex / "config.native.previous.json"),
        store(top / "data", file) {
    fs::create_directories(codex);
  }

  // Prepares a plan with the default template on `channel` (the file's own when none).
  std::string prepare(std::optional<ModelChannel> channel = std::nullopt) {
    auto tmpl = json::parse(read_file(testing::fixtures() / "codex" / "templates.json"));
    EXPECT_TRUE(tmpl);
    // The qualification is needed because this member function hides the free one. The member path
    // also named `codex` doesn't get in the way, as a name before "::" is looked up among
    // namespaces and types only.
    auto id = codex::prepare(store, {"https://gw.example", "", "gpt-5"}, false, (*tmpl)[0], channel, std::nullopt);
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }

  // Writes a plan's side files and text, as applying it does.
  void land(const std::string& id) {
    // A reference into the store's map, so the plans may be cleared only after the last use.
    // Callers that keep such a reference must likewise finish with it, or copy from it, before
    // landing the plan.
    const Plan& plan = store.plans.at(id);
    if (plan.catalog) {
      // The companion is written along with the catalog: without it a later plan would take the
      // managed path for the user's own setting.
      write_file(companion_path(plan.catalog->path), plan.catalog->companion, 0600);
      write_file(plan.catalog->path, plan.catalog->content, 0600);
    }
    if (plan.native) write_file(plan.native->path, plan.native->content, 0600);
    write_file(plan.target, plan.after.render(), 0600);
    store.plans.clear();
  }

  // Swaps only the last extension: "models_cache_qor.json" becomes
  // "models_cache_qor.previous.json". The path comes by value, so the caller's copy stays as it
  // is.
  static fs::path companion_path(fs::path path) { return path.replace_extension("previous.json"); }

  TempDir dir;
  fs::path top;
  fs::path codex;
  fs::path file;
  fs::path catalog;
  fs::path companion;
  fs::path record;
  Store store;
};

TEST(NativeRecord, ReadsOnlyWellFormedRecords) {
  // Three outcomes are told apart: a record, no record, and an error.
  struct Case {
    Content content;
    std::optional<NativeCatalogState> state;  // none with `error` empty: no record
    std::string error;
  };
  const std::string bad = "原生模型目录恢复信息无效。";
  const NativeCatalogState full{"custom", "https://gw.example/v1/models", "https://mine/models", false, "/my.json"};
  // Only provider and url are required; the three previous values stay empty when the user had
  // none.
  const NativeCatalogState bare{"custom", "https://gw.example/v1/models", {}, {}, {}};
  // An absent file and a JSON null both mean "no record", but an empty file is an error. Key order
  // is free, unknown keys are ignored and a null previous value equals a missing one. Wrong types,
  // a repeated key or text after the object spoil the record, since restoring from a
  // half-understood one could write wrong settings.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, ""},
      {" null\n", std::nullopt, ""},
      {native_state_text(full), full, ""},
      {R"({"url":"https://gw.example/v1/models","provider":"custom","extra":1})", bare, ""},
      {R"({"provider":"custom","url":"https://gw.example/v1/models","previous_url":null})", bare, ""},
      {R"({"provider":"custom"})", std::nullopt, bad},
      {R"({"provider":"custom","url":5})", std::nullopt, bad},
      {R"({"provider":"custom","url":"u","previous_feature":"yes"})", std::nullopt, bad},
      {R"({"provider":"custom","url":"u","previous_url":false})", std::nullopt, bad},
      {R"({"provider":"custom","url":"u","url":"v"})", std::nullopt, bad},
      {R"({"provider":"custom","url":"u"} x)", std::nullopt, bad},
      {"[]", std::nullopt, bad},
      {"", std::nullopt, bad},
  };
  for (const auto& c : cases) {
    const std::string shown = c.content.value_or("(absent)");
    auto state = read_native_state(c.content);
    if (!c.error.empty()) {
      ASSERT_FALSE(state) << shown;
      EXPECT_EQ(state.error(), c.error) << shown;
    } else {
      ASSERT_TRUE(state) << shown << ": " << state.error();
      // Compares optionals, so an empty state must match "no record" and not a record with empty
      // fields.
      EXPECT_EQ(*state, c.state) << shown;
    }
  }
  // Fixes the key order, and shows that a previous false is written out: it differs from having
  // had no setting at all.
  EXPECT_EQ(native_state_text(full),
            R"({"provider":"custom","url":"https://gw.example/v1/models","previous_url":"https://mine/models",)"
            R"("previous_feature":false,"previous_catalog":"/my.json"})");
}

TEST_F(CatalogTest, PathsFollowTheCurrentFile) {
  EXPECT_EQ(catalog_path(store), catalog);
  EXPECT_EQ(native_state_path(store), record);
  // The record is named after the chosen file, so configurations side by side in one folder don't
  // share their undo information. The chosen file was never created, so choosing it doesn't need
  // it to exist.
  ASSERT_TRUE(store.choose(codex / "work.config.toml"));
  EXPECT_EQ(native_state_path(store), codex / "work.config.native.previous.json");
}

TEST_F(CatalogTest, RecognisesOnlyItsOwnCatalogsWithCompanions) {
  const std::string hex(64, 'a');
  // Uppercase hex digits with a run of zeros: the name check must accept both cases.
  const std::string mixed = std::string(32, 'F') + std::string(32, '0');
  struct Case {
    fs::path value;
    bool companion;
    bool managed;
  };
  // In the data folder a catalog is named by 64 hex digits alone, in the Codex folder the same
  // digits need the "catalog-" prefix, and 63 digits are refused in both. A doubled slash still
  // means the same path. A perfect name without its companion is not managed.
  const std::vector<Case> cases = {
      {catalog, true, true},
      {codex.string() + "//models_cache_qor.json", true, true},
      {codex / "other.json", true, false},
      {top / "data" / "catalogs" / (mixed + ".json"), true, true},
      {top / "data" / "catalogs" / (hex.substr(1) + ".json"), true, false},
      {codex / "catalogs" / ("catalog-" + hex + ".json"), true, true},
      {codex / "catalogs" / ("catalog-" + hex + ".json"), false, false},
      {codex / "catalogs" / ("catalog-" + hex.substr(1) + ".json"), true, false},
      {codex / "catalogs" / (hex + ".json"), true, false},
  };
  for (const auto& c : cases) {
    // Clears what earlier cases wrote, or the case without a companion would find the one left by
    // the case before it.
    fs::remove_all(codex / "catalogs");
    fs::remove_all(top / "data");
    fs::remove(companion);
    // Only the companion is created, never the catalog, so recognition rests on the path and the
    // companion alone.
    if (c.companion) write_file(companion_path(c.value), "null");
    EXPECT_EQ(managed_catalog(store, c.value.string()), c.managed) << c.value;
  }
}

TEST_F(CatalogTest, ManagedCatalogKeepsTheUsersSettingForTheOfficialChannel) {
  const std::string managed = "model_catalog_json = \"" + catalog.string() + "\"\n";
  struct Case {
    std::string own_line;        // the user's own setting before, or empty
    std::string companion_text;  // what the companion records
    std::string api_head;        // the top-level keys with the managed catalog
    std::string official_head;   // the top-level keys once the official channel put the setting back
  };
  // With a setting of the user's own, the managed line takes its place at the top, and the
  // restored one later lands at the end of the top-level keys without its comment. With none, the
  // managed line is appended and later vanishes altogether.
  const std::vector<Case> cases = {
      {"model_catalog_json = \"/my/models.json\" # mine\n", "\"/my/models.json\"",
       managed + "model = \"gpt-5\"\nmodel_provider = \"custom\"\nmodel_reasoning_effort = \"high\"\n",
       "model = \"gpt-5\"\nmodel_provider = \"openai\"\nmodel_reasoning_effort = \"high\"\n"
       "model_catalog_json = \"/my/models.json\"\n"},
      {"", "null", "model = \"gpt-5\"\nmodel_provider = \"custom\"\nmodel_reasoning_effort = \"high\"\n" + managed,
       "model = \"gpt-5\"\nmodel_provider = \"openai\"\nmodel_reasoning_effort = \"high\"\n"},
  };
  for (const auto& c : cases) {
    write_file(file, c.own_line + std::string(gateway));
    const std::string id = prepare();
    ASSERT_TRUE(attach_catalog(store, id, parsed(catalog_text)));
    // Refers into the plan map, so all checks on it come before land(), which clears the map.
    const Plan& plan = store.plans.at(id);
    EXPECT_EQ(plan.after.render(), c.api_head + provider) << c.own_line;
    ASSERT_TRUE(plan.catalog);
    EXPECT_EQ(plan.catalog->path, catalog);
    EXPECT_EQ(plan.catalog->content, catalog_text);
    // The companion keeps the replaced value as one JSON string, or null when there was none. It
    // is what the official channel reads to decide between putting a line back and dropping it.
    EXPECT_EQ(plan.catalog->companion, c.companion_text);
    land(id);
    // True only now: the configuration on disk names the catalog, and the catalog holds the same
    // models.
    EXPECT_EQ(catalog_matches(store, parsed(catalog_text)), true);

    // The official channel puts back exactly what the user had (nothing at all for none).
    const std::string official = prepare(ModelChannel::official);
    EXPECT_EQ(store.plans.at(official).after.render(), c.official_head + provider) << c.own_line;
    // Keeps the value recorded in this case from being taken for that of the next.
    fs::remove(companion);
  }
}

TEST_F(CatalogTest, CatalogNumbersAreStoredAsTheGatewaySentThem) {
  // Numbers that a round trip through double or a 64-bit integer would alter: an exponent form, a
  // price with more digits than a double holds, and 99999999999999999999, above the unsigned
  // 64-bit maximum of 18446744073709551615.
  const std::string text =
      R"({"models":[)" + testing::codex_model("gpt-5", R"(,"context_window":1.0E6,"price":0.0000012500000000000001)") +
      R"(],"n":99999999999999999999})";
  // The option keeps each number's original spelling, which the byte comparison below depends on.
  const json::Json kept = json::parse(text, {.keep_number_text = true}).value();
  write_file(file, gateway);
  const std::string id = prepare();
  ASSERT_TRUE(attach_catalog(store, id, kept));
  EXPECT_EQ(store.plans.at(id).catalog->content, text);
  land(id);
  // The text on disk has to be read with its spelling kept as well, or a catalog would look
  // changed right after being written.
  EXPECT_EQ(catalog_matches(store, kept), true);
}

TEST_F(CatalogTest, CatalogWithoutCompanionCountsAsTheUsersOwn) {
  write_file(file, gateway);
  const std::string first = prepare();
  ASSERT_TRUE(attach_catalog(store, first, parsed(catalog_text)));
  land(first);
  // Only the companion goes; configuration and catalog still look managed, but nothing tells any
  // more what the user had before.
  fs::remove(companion);

  const std::string official = prepare(ModelChannel::official);
  const std::string managed_line = "model_catalog_json = \"" + catalog.string() + "\"\n";
  // With nothing recorded to put back, the official channel leaves the line alone, as it would any
  // setting of the user's.
  EXPECT_NE(store.plans.at(official).after.render().find(managed_line), std::string::npos);

  const std::string again = prepare();
  ASSERT_TRUE(attach_catalog(store, again, parsed(catalog_text)));
  // The new companion records the catalog's own path as the user's value, the direct result of
  // treating it as a setting found in the file.
  EXPECT_EQ(store.plans.at(again).catalog->companion, "\"" + catalog.string() + "\"");
}

// Codex reads every entry of the catalog file and refuses to start when one lacks a key it needs.
TEST(ReadableCatalog, EveryEntryCarriesWhatCodexNeeds) {
  const json::Json complete = parsed(testing::codex_model("gpt-5"));
  // Edits a copy, so each case departs from the complete entry in one respect and cases don't
  // build on each other.
  const auto with = [&](const std::function<void(json::Json&)>& edit) {
    json::Json entry = complete;
    edit(entry);
    return entry;
  };
  // Starts from an explicit empty array, so a case without entries still has "models" as a list
  // instead of lacking it.
  const auto catalog_of = [](std::vector<json::Json> entries) {
    json::Json document = json::Json::object();
    document["models"] = json::Json::array();
    for (auto& entry : entries) document["models"].push_back(std::move(entry));
    return document;
  };
  struct Case {
    std::string name;
    json::Json catalog;
    bool readable;
  };
  // Presence and kind are what count, not the value: false, 0, "" and [] are all accepted.
  // Instructions may come from either of two places, and null in the first falls through to the
  // template in the second. Hidden entries are held to the same rules, because one unreadable
  // entry is enough to stop Codex.
  std::vector<Case> cases = {
      {"complete", catalog_of({complete}), true},
      {"no models", catalog_of({}), true},
      {"false, zero and empty values count as given", catalog_of({with([](json::Json& e) {
         e["supported_in_api"] = false;
         e["support_verbosity"] = false;
         e["priority"] = 0;
         e["base_instructions"] = "";
         e["supported_reasoning_levels"] = json::Json::array();
       })}),
       true},
      {"instructions from the model's messages", catalog_of({with([](json::Json& e) {
         e.erase("base_instructions");
         e["model_messages"] = {{"instructions_template", "You are {{ personality }}."}};
       })}),
       true},
      {"null instructions, the template beside them", catalog_of({with([](json::Json& e) {
         e["base_instructions"] = nullptr;
         e["model_messages"] = {{"instructions_template", "t"}};
       })}),
       true},
      {"no instructions at all", catalog_of({with([](json::Json& e) { e.erase("base_instructions"); })}), false},
      {"messages without a template", catalog_of({with([](json::Json& e) {
         e.erase("base_instructions");
         e["model_messages"] = {{"instructions_template", nullptr}};
       })}),
       false},
      {"messages that are not a table", catalog_of({with([](json::Json& e) {
         e.erase("base_instructions");
         e["model_messages"] = "instructions_template";
       })}),
       false},
      {"reasoning levels not a list", catalog_of({with([](json::Json& e) { e["supported_reasoning_levels"] = "low"; })}),
       false},
      {"tools not a list", catalog_of({with([](json::Json& e) { e["experimental_supported_tools"] = json::Json::object(); })}),
       false},
      {"an entry that is not an object", catalog_of({complete, "gpt-5-mini"}), false},
      {"a hidden entry is read too", catalog_of({complete, parsed(R"({"slug":"old","visibility":"hide","supported_in_api":false})")}),
       false},
      {"the model list's keys only", parsed(bare_catalog), false},
      {"models not a list", parsed(R"({"models":{}})"), false},
      {"not an object", parsed("[]"), false},
  };
  // Each of these ten keys is tried missing and then null, giving twenty more refusals. The base
  // instructions aren't among them, as a template in the model's messages can stand in for them.
  for (const char* key : {"slug", "visibility", "supported_in_api", "display_name", "supported_reasoning_levels",
                          "shell_type", "priority", "support_verbosity", "truncation_policy",
                          "experimental_supported_tools"}) {
    cases.push_back({std::string("without ") + key, catalog_of({with([&](json::Json& e) { e.erase(key); })}), false});
    cases.push_back({std::string("null ") + key, catalog_of({with([&](json::Json& e) { e[key] = nullptr; })}), false});
  }
  for (const auto& c : cases) {
    auto readable = readable_catalog(c.catalog);
    // All refusals share one text, so the case name is what tells which entry went wrong.
    EXPECT_EQ(readable ? "" : readable.error(), c.readable ? "" : "模型目录缺少 Codex 所需的字段。") << c.name;
  }
}

TEST_F(CatalogTest, AttachRefusalsLeaveThePlanAlone) {
  write_file(file, gateway);
  const std::string id = prepare();
  // Compared after all the refusals, so a change that any one of them made to the plan would show.
  const std::string before = store.plans.at(id).after.render();
  struct Case {
    std::string plan;
    std::string catalog;
    std::string error;
  };
  // The order of the checks shows here: the hidden entry and the one with slug "-bad" also lack
  // keys Codex needs, yet they are refused for having no usable model and for the name.
  // Completeness is looked at only after those.
  const std::vector<Case> cases = {
      {id, R"({"models":[]})", "没有可用模型。"},
      {id, R"({"models":[{"slug":"hidden","visibility":"hide","supported_in_api":true}]})", "没有可用模型。"},
      {id, R"({"data":[]})", "模型列表格式无效。"},
      {id, R"({"models":[{"slug":"-bad","visibility":"list","supported_in_api":true}]})", "请选择有效的模型。"},
      {id, bare_catalog.data(), "模型目录缺少 Codex 所需的字段。"},
      {"gone", catalog_text.data(), "配置预览已过期。"},
  };
  for (const auto& c : cases) {
    auto attached = attach_catalog(store, c.plan, parsed(c.catalog));
    ASSERT_FALSE(attached) << c.catalog;
    EXPECT_EQ(attached.error(), c.error) << c.catalog;
  }
  EXPECT_EQ(store.plans.at(id).after.render(), before);
  EXPECT_FALSE(store.plans.at(id).catalog);

  // A companion that is not one JSON string or null spoils the managed value.
  write_file(file, "model_catalog_json = \"" + catalog.string() + "\"\n" + std::string(gateway));
  // Valid JSON, but an array, so it can't be a previous setting. Going on without it would lose
  // the user's value for good, hence the refusal.
  write_file(companion, "[\"x\"]");
  const std::string other = prepare();
  EXPECT_EQ(attach_catalog(store, other, parsed(catalog_text)).error(), "模型目录恢复信息无效。");
}

// Has its own model address and its own feature switch, so both replaced values have something to
// record; the trailing comment shows what happens to the text around a value.
const std::string native_user = R"(model = "gpt-5"
model_provider = "custom"

[model_providers.custom]
base_url = "https://gw.example/v1"
experimental_bearer_token = "sk-test-0123456789abcdef"
model_catalog_url = "https://mine.example/models" # mine

[features]
api_key_model_discovery = false
)";

TEST_F(CatalogTest, NativeDiscoveryRecordsWhatItReplacesAndRepeatsCleanly) {
  write_file(file, native_user);
  const std::string id = prepare();
  auto changes = attach_native_catalog(store, id, "https://gw.example");
  ASSERT_TRUE(changes) << changes.error();
  // True says that attaching altered the configuration text; the second run below gets false.
  EXPECT_TRUE(*changes);
  const Plan& plan = store.plans.at(id);
  // The address is replaced in place, so it keeps its position and comment, while the template's
  // missing keys are added at the end of the section. The feature switch flips in the table the
  // user already had.
  EXPECT_EQ(plan.after.render(), R"(model = "gpt-5"
model_provider = "custom"
model_reasoning_effort = "high"

[model_providers.custom]
base_url = "https://gw.example/v1"
experimental_bearer_token = "sk-test-0123456789abcdef"
model_catalog_url = "https://gw.example/v1/models" # mine
name = "OpenAI"
wire_api = "responses"
requires_openai_auth = false
supports_websockets = true
http_headers = { x-openai-actor-authorization = "https://gw.example/v1" }

[features]
api_key_model_discovery = true
)");
  ASSERT_TRUE(plan.native);
  EXPECT_EQ(plan.native->path, record);
  const std::string recorded =
      R"({"provider":"custom","url":"https://gw.example/v1/models","previous_url":"https://mine.example/models",)"
      R"("previous_feature":false,"previous_catalog":null})";
  EXPECT_EQ(plan.native->content, recorded);
  // A copy taken before land(), which clears the plan that `plan` refers to.
  const std::string landed = plan.after.render();
  land(id);

  // Again with the same gateway: the record keeps the user's values and the text is already in place.
  const std::string again = prepare();
  // The address now carries "/v1" where the first run had none; both lead to the same model
  // address, so nothing is left to change.
  changes = attach_native_catalog(store, again, "https://gw.example/v1");
  ASSERT_TRUE(changes) << changes.error();
  EXPECT_FALSE(*changes);
  // The file now holds the managed address, but the record must not take that for the user's
  // setting, or the original would be lost on the second run.
  EXPECT_EQ(store.plans.at(again).native->content, recorded);

  // Undoing puts the user's values back as new values.
  auto doc = document(landed);
  // Undoing needs the record that land() put on disk, and acts on the parsed document only, not on
  // the file.
  ASSERT_TRUE(doc && restore_native(store, *doc));
  // The newline directly after the value shows that the comment isn't brought back with it.
  EXPECT_NE(doc->render().find("\nmodel_catalog_url = \"https://mine.example/models\"\n"), std::string::npos);
  EXPECT_NE(doc->render().find("[features]\napi_key_model_discovery = false\n"), std::string::npos);

  // An address edited by hand makes the record inert.
  std::string edited = landed;
  edited.replace(edited.find("https://gw.example/v1/models"), 28, "https://elsewhere.example/models");
  doc = document(edited);
  ASSERT_TRUE(doc && restore_native(store, *doc));
  // The record applies only while the file still has the address it names. After a manual edit
  // nothing is touched, not even the feature switch.
  EXPECT_EQ(doc->render(), edited);
}

TEST_F(CatalogTest, NativeDiscoveryRefusals) {
  struct Case {
    std::string file_text;
    std::optional<ModelChannel> channel;
    std::string error;
  };
  // A catalog path that is the user's own blocks discovery rather than being overwritten, unlike a
  // managed one, which the next test replaces. A plan on the official channel has no gateway to
  // discover models from.
  const std::vector<Case> cases = {
      {"model_catalog_json = \"/my/own.json\"\n" + std::string(gateway), std::nullopt,
       "检测到自定义 model_catalog_json，请先移除该设置后使用原生模型发现。"},
      {std::string(gateway), ModelChannel::official, "当前未使用 API 通道。"},
  };
  for (const auto& c : cases) {
    write_file(file, c.file_text);
    const std::string id = prepare(c.channel);
    const std::string before = store.plans.at(id).after.render();
    auto changes = attach_native_catalog(store, id, "https://gw.example");
    ASSERT_FALSE(changes);
    EXPECT_EQ(changes.error(), c.error);
    // The refusal must come before any edit: the plan's text is unchanged and no record is
    // attached.
    EXPECT_EQ(store.plans.at(id).after.render(), before);
    EXPECT_FALSE(store.plans.at(id).native);
  }
  EXPECT_EQ(attach_native_catalog(store, "gone", "https://gw.example").error(), "配置预览已过期。");

  write_file(record, R"({"provider":"custom"})");
  EXPECT_EQ(native_state(store).error(), "原生模型目录恢复信息无效。");
  write_file(record, "null");
  auto none = native_state(store);
  ASSERT_TRUE(none);
  // The first check is on the call's success and this one on the optional inside it: null means
  // there is nothing to undo, which is not a failure.
  EXPECT_FALSE(*none);
}

TEST_F(CatalogTest, OfficialChannelUndoesNativeDiscoveryAndRestoresTheCatalog) {
  // Managed catalog first (the user's own value set aside), then native discovery, then official.
  write_file(file, "model_catalog_json = \"/my/own.json\"\n" + std::string(gateway));
  const std::string managed = prepare();
  ASSERT_TRUE(attach_catalog(store, managed, parsed(catalog_text)));
  land(managed);
  const std::string native = prepare();
  ASSERT_TRUE(attach_native_catalog(store, native, "https://gw.example"));
  // The previous catalog is the user's "/my/own.json", carried over from the companion, not the
  // managed path the configuration held at that moment. Recording the managed path would make the
  // later restore point at the wrong file.
  EXPECT_EQ(store.plans.at(native).native->content,
            R"({"provider":"custom","url":"https://gw.example/v1/models","previous_url":null,)"
            R"("previous_feature":null,"previous_catalog":"/my/own.json"})");
  land(native);
  // The managed catalog is on disk with the same content, yet discovery is in force.
  EXPECT_EQ(catalog_matches(store, parsed(catalog_text)), false);

  const std::string official = prepare(ModelChannel::official);
  // One step undoes both layers: the discovery address goes and the user's own catalog is back.
  // The [features] table stays behind empty, because only the key inside it is taken out.
  EXPECT_EQ(store.plans.at(official).after.render(), R"(model = "gpt-5"
model_provider = "openai"
model_reasoning_effort = "high"
model_catalog_json = "/my/own.json"
)" + provider + "\n[features]\n");
}

TEST_F(CatalogTest, CatalogMatchesComparesContentWhateverTheKeyOrder) {
  // The entry lacks keys Codex needs and there is no companion: comparing asks for neither, only
  // for equal content.
  const std::string on_disk = R"({"models":[{"slug":"gpt-5","visibility":"list","supported_in_api":true}],"etag":"1"})";
  write_file(file, "model_catalog_json = \"" + catalog.string() + "\"\n");
  write_file(catalog, on_disk);
  struct Case {
    std::string catalog;
    bool matches;
  };
  // Reordered keys are equal at both levels, but the text "1" and the number 1 are different
  // values.
  const std::vector<Case> cases = {
      {R"({"etag":"1","models":[{"supported_in_api":true,"visibility":"list","slug":"gpt-5"}]})", true},
      {R"({"models":[{"slug":"gpt-5","visibility":"list","supported_in_api":true}],"etag":1})", false},
      {R"({"models":[]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog_matches(store, parsed(c.catalog)), c.matches) << c.catalog;
  write_file(catalog, "not json");
  // An unreadable catalog on disk counts as a mismatch instead of an error.
  EXPECT_EQ(catalog_matches(store, parsed(on_disk)), false);
  write_file(file, "model_catalog_json = \"/elsewhere.json\"\n");
  EXPECT_EQ(catalog_matches(store, parsed(on_disk)), false);
}

}  // namespace
}  // namespace velkaris::codex
