/*
 * Exercises the desktop app's gateway setup: checking and ordering model names, decoding options,
 * applying a connection to four JSON files, and finding out whether the app is installed. An apply
 * checks its input, saves a snapshot of the old and new contents, then writes the files one after
 * another, undoing earlier writes if another program interferes. The store fixture seeds those
 * files by index and reads them back, so a case can compare the exact bytes before and after. The
 * installation cases replace the home folder, application folders and Spotlight program with
 * temporary ones.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "claude_desktop/models.hpp"
#include "claude_desktop/store.hpp"
#include "claude_desktop_installation/claude_desktop_installation.hpp"
#include "support/children.hpp"
#include "support/fake_apps.hpp"
#include "support/support.hpp"

namespace velkaris::claude_desktop {
namespace {

using json::Json;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// This message is for text that is no usable name at all, such as an empty one or one with a
// misplaced marker. The other message is for a readable name outside the accepted Claude form.
const std::string invalid_model = "请选择有效的模型。";
const std::string not_native(not_native_message);
// The view covers a whole string literal, so key.data() can also serve as a terminated C string
// further down.
constexpr std::string_view key = "sk-desktop-key-12345";

// Folds a spec or its error into one string, so each table row needs a single expected value.
std::string spec_of(std::string_view name) {
  auto entry = model_spec(name);
  return entry ? json::dump(*entry) : entry.error();
}

TEST(ModelSpec, AcceptsFullClaudeNamesOnly) {
  struct Case {
    std::string name, expected;
  };
  // An accepted name has at most one lowercase "anthropic/" prefix, then "claude-", a known family
  // and a version that starts with a digit. So "claude-fable-9x" passes while "claude-sonnet-x4"
  // does not. A final "[1m]" in either case is cut off and becomes the "supports1m" flag.
  const Case cases[] = {
      {"claude-sonnet-4-6", R"({"name":"claude-sonnet-4-6"})"},
      {"claude-opus-4-1[1M]", R"({"name":"claude-opus-4-1","supports1m":true})"},
      {"anthropic/claude-haiku-3", R"({"name":"anthropic/claude-haiku-3"})"},
      {"claude-mythos-1[1m]", R"({"name":"claude-mythos-1","supports1m":true})"},
      {"claude-fable-9x", R"({"name":"claude-fable-9x"})"},
      {"claude-sonnet-4[1m]x", invalid_model},
      {"[1m]", invalid_model},
      {"", invalid_model},
      {"Anthropic/claude-sonnet-4", not_native},
      {"anthropic/anthropic/claude-sonnet-4", not_native},
      {"Claude-sonnet-4", not_native},
      {"claude-Sonnet-4", not_native},
      {"claude-sonnet-x4", not_native},
      {"claude-sonnet-", not_native},
      {"claude-3-5-sonnet", not_native},
      {"claude-poem-4", not_native},
      {"gpt-5", not_native},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spec_of(c.name), c.expected) << c.name;
    // A spec starts with a brace and a refusal does not, so this checks that native_model agrees
    // with model_spec on every row.
    EXPECT_EQ(native_model(c.name), c.expected.starts_with("{")) << c.name;
  }
}

std::vector<std::string> sorted(const std::vector<std::string>& names) {
  std::vector<Json> entries;
  for (const std::string& name : names) entries.push_back(Json{{"name", name}});
  sort_entries(entries);
  std::vector<std::string> out;
  for (const Json& entry : entries) out.push_back(entry["name"]);
  return out;
}

TEST(ModelOrder, FamilyThenLargerVersionsThenName) {
  // Version lists compare piece by piece with larger numbers first, and a longer list wins over
  // its own prefix: {4,1}, then {4}, then {3,7}.
  EXPECT_EQ(sorted({"claude-opus-3-7", "claude-opus-4", "claude-opus-4-1"}),
            (std::vector<std::string>{"claude-opus-4-1", "claude-opus-4", "claude-opus-3-7"}));
  // The family decides before any version does: "claude-mythos-9" has the largest number here but
  // still follows "claude-haiku-1". A name without a known family comes last.
  EXPECT_EQ(sorted({"claude-mythos-9", "claude-haiku-1", "claude-sonnet-1", "x", "claude-opus-1", "claude-fable-1"}),
            (std::vector<std::string>{"claude-fable-1", "claude-opus-1", "claude-sonnet-1", "claude-haiku-1",
                                      "claude-mythos-9", "x"}));
  // A piece that is no number counts for nothing: equal lists, then the shorter name first.
  EXPECT_EQ(sorted({"claude-sonnet-4-latest", "claude-sonnet-4"}),
            (std::vector<std::string>{"claude-sonnet-4", "claude-sonnet-4-latest"}));
  // Too large for 32 bits: skipped, so the name sorts as plain 4.
  EXPECT_EQ(sorted({"claude-sonnet-4-4294967296", "claude-sonnet-4-4294967295", "claude-sonnet-4-1"}),
            (std::vector<std::string>{"claude-sonnet-4-4294967295", "claude-sonnet-4-1", "claude-sonnet-4-4294967296"}));
  // Stable for equal keys; the prefix belongs to the name only.
  EXPECT_EQ(sorted({"anthropic/claude-opus-4", "claude-opus-4"}),
            (std::vector<std::string>{"anthropic/claude-opus-4", "claude-opus-4"}));
}

TEST(ModelOrder, ProfileReadsPiecesAfterTheFamily) {
  // After the family the text splits at dashes into "+3", "", "x" and "05". The first and last
  // parse as 3 and 5; the empty piece and the "x" are skipped. The prefix does not affect the
  // rank.
  const Profile p = profile(Json{{"name", "anthropic/claude-haiku-+3--x-05"}});
  EXPECT_EQ(p.rank, 3);
  EXPECT_EQ(p.versions, (std::vector<std::uint32_t>{3, 5}));
  EXPECT_EQ(p.name, "anthropic/claude-haiku-+3--x-05");
  // A name that is not a string, or that has no family, is given rank 5 instead of failing.
  EXPECT_EQ(profile(Json{{"name", 5}}).rank, 5);
  EXPECT_EQ(profile(Json{{"name", "claude"}}).rank, 5);
}

TEST(Options, DecodesRecordAndArrayForms) {
  struct Case {
    Json value;
    std::string expected;  // "ok" or the complaint
  };
  // The record form may omit only "allowAllWebsites", whereas the array form needs all four values
  // in field order. A wrong type is reported as soon as it is met: the "yes" row also lacks other
  // fields but complains about the boolean.
  const Case cases[] = {
      {{{"modelDiscovery", false}, {"context1m", true}, {"models", {"a"}}}, "ok"},
      {Json::array({true, false, true, Json::array()}), "ok"},
      {{{"modelDiscovery", false}, {"models", Json::array()}}, "missing field `context1m`"},
      {{{"modelDiscovery", false}, {"context1m", true}, {"models", {1}}}, "invalid type: integer `1`, expected a string"},
      {{{"modelDiscovery", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
      {{{"modelDiscovery", true}, {"context1m", true}, {"models", Json::array()}, {"extra", 1}},
       "unknown field `extra`, expected one of `modelDiscovery`, `context1m`, `allowAllWebsites`, `models`"},
      {Json::array({true, false, Json::array()}), "invalid length 3, expected struct Options with 4 elements"},
      {5, "invalid type: integer `5`, expected struct Options"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_options(c.value);
    EXPECT_EQ(decoded ? "ok" : decoded.error(), c.expected) << json::dump(c.value);
  }
  // The omitted "allowAllWebsites" decodes as false.
  EXPECT_EQ(decode_options(cases[0].value).value(), (Options{false, true, false, {"a"}}));
  EXPECT_EQ(decode_options(cases[1].value).value(), (Options{true, false, true, {}}));
}

// A store in a temporary folder, with helpers to seed and read its four files.
class DesktopStore : public ::testing::Test {
 public:
  // Members are public because the refusal table works through a DesktopStore&, and protected
  // members could not be reached that way from the derived test class.
  TempDir dir;
  Store store{dir / "Claude", dir / "Claude-3p", dir / "work" / "backups"};

  // Index 0 is the gateway entry, 1 is the index that names the applied entry, and 2 and 3 are the
  // two files that carry "deploymentMode".
  fs::path path(std::size_t i) const { return store.paths()[i]; }
  Json file(std::size_t i) const { return json::parse(read_file(path(i))).value(); }
  void seed(std::size_t i, const Json& doc) { write_file(path(i), json::dump_pretty(doc)); }
  std::vector<fs::path> snapshots() const {
    std::vector<fs::path> found;
    // The folder does not exist until a snapshot is saved, and iterating over a missing folder
    // would throw.
    if (fs::exists(store.snapshot_dir)) {
      for (const auto& item : fs::directory_iterator(store.snapshot_dir)) found.push_back(item.path());
    }
    return found;
  }
  std::array<std::string, 4> contents() const {
    std::array<std::string, 4> all;
    // The marker text keeps a missing file distinct from an empty one when two states are
    // compared.
    for (std::size_t i = 0; i < 4; ++i) all[i] = fs::exists(path(i)) ? read_file(path(i)) : "(absent)";
    return all;
  }
  // The address ends in "/v1" on purpose: it is stored, and reported by inspect, without that
  // suffix.
  static config::Connection connection(std::string api_key = std::string(key), std::string model = "claude-sonnet-4-6") {
    return {"https://gw.example/v1", std::move(api_key), std::move(model)};
  }
};

TEST_F(DesktopStore, FirstApplyCreatesAllFourFilesAndOneSnapshot) {
  ASSERT_TRUE(store.apply(connection(), Options{}));
  const Json entry = file(0);
  // With default options the connection's own model is marked "supports1m", and websites stay
  // restricted: no allowed hosts and a "block" policy.
  EXPECT_EQ(json::dump(entry),
            R"({"inferenceProvider":"gateway","inferenceCredentialKind":"static",)"
            R"("inferenceGatewayBaseUrl":"https://gw.example","inferenceGatewayApiKey":"sk-desktop-key-12345",)"
            R"("inferenceGatewayAuthScheme":"bearer","inferenceModels":[{"name":"claude-sonnet-4-6","supports1m":true}],)"
            R"("modelDiscoveryEnabled":true,"modelPrefer1mContext":true,"coworkEgressAllowedHosts":[],)"
            R"("builtinBrowserEnabled":true,"builtinBrowserBlockedDomains":[],"builtinBrowserDefaultDomainPolicy":"block"})");
  EXPECT_EQ(json::dump(file(1)), R"({"entries":[{"id":"8a6b4459-8b93-4dc2-a094-b734be1a9190","name":"Velkaris"}],)"
                                 R"("appliedId":"8a6b4459-8b93-4dc2-a094-b734be1a9190"})");
  EXPECT_EQ(read_file(path(2)), "{\n  \"deploymentMode\": \"3p\"\n}\n");
  EXPECT_EQ(read_file(path(3)), read_file(path(2)));
  EXPECT_EQ(testing::mode_of(path(0)), 0600u);

  const auto saved = snapshots();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(testing::mode_of(saved[0]), 0600u);
  EXPECT_EQ(testing::mode_of(store.snapshot_dir), 0700u);
  const std::string text = read_file(saved[0]);
  // The snapshot is compact JSON. Since it also contains the file paths, this check needs a
  // temporary path without spaces.
  EXPECT_EQ(text.find(' '), std::string::npos);
  const Json snapshot = json::parse(text).value();
  EXPECT_EQ(snapshot["paths"][3], path(3).string());
  // A null stands for a file that did not exist, which tells an undo to remove it.
  EXPECT_EQ(json::dump(snapshot["before"]), "[null,null,null,null]");
  std::string after2;
  // Contents are stored as arrays of byte values, so the text is rebuilt one byte at a time; the
  // leading brace, for example, is stored as 123.
  for (const Json& byte : snapshot["after"][2]) after2.push_back(static_cast<char>(byte.get<int>()));
  EXPECT_EQ(after2, read_file(path(2)));

  const Json state = store.inspect().value();
  EXPECT_EQ(json::dump(state),
            R"({"profilePath":")" + path(0).string() +
                R"(","configured":true,"models":["claude-sonnet-4-6"],"baseUrl":"https://gw.example",)"
                R"("model":"claude-sonnet-4-6","hasKey":true,"apiKey":"sk-desktop-key-12345","modelDiscovery":true,)"
                R"("context1m":true,"allowAllWebsites":false})");
}

TEST_F(DesktopStore, KeepsForeignKeysAndEntriesInPlace) {
  // Two of the seeded keys belong to the store but sit among foreign ones and hold wrong values,
  // so the case shows that values are replaced without moving the keys.
  seed(0, {{"own", 1}, {"inferenceModels", "x"}, {"inferenceProvider", "first"}, {"tail", true}});
  seed(1, {{"entries", {{{"id", "other"}}, {{"id", std::string(entry_id)}, {"name", "Mine"}, {"k", 2}}}},
           {"appliedId", "other"}});
  seed(3, {{"deploymentMode", "1p"}, {"x", 1}});
  ASSERT_TRUE(store.apply(connection(), Options{.model_discovery = false, .context1m = false,
                                                .allow_all_websites = true, .models = {}}));
  const Json entry = file(0);
  std::vector<std::string> keys;
  for (const auto& [k, v] : entry.items()) keys.push_back(k);
  EXPECT_EQ(keys[0], "own");
  EXPECT_EQ(keys[1], "inferenceModels");
  EXPECT_EQ(keys[2], "inferenceProvider");
  EXPECT_EQ(keys[3], "tail");
  // Of the 12 keys the store writes, two were already present, so ten are added to the four seeded
  // ones.
  EXPECT_EQ(keys.size(), 4u + 10u);
  EXPECT_EQ(entry["coworkEgressAllowedHosts"], Json::array({"*"}));
  EXPECT_EQ(entry["builtinBrowserDefaultDomainPolicy"], "allow");
  // The index entry is found by its id: only "name" is overwritten, while "k" and the other entry
  // stay.
  EXPECT_EQ(json::dump(file(1)["entries"]),
            R"([{"id":"other"},{"id":"8a6b4459-8b93-4dc2-a094-b734be1a9190","name":"Velkaris","k":2}])");
  EXPECT_EQ(json::dump(file(3)), R"({"deploymentMode":"3p","x":1})");
  EXPECT_EQ(store.inspect().value()["allowAllWebsites"], true);

  // Claude turning its browser off ends "all websites".
  Json changed = file(0);
  changed["builtinBrowserEnabled"] = false;
  seed(0, changed);
  // The host list still contains "*" and the policy is still "allow", so the browser switch alone
  // changes the answer.
  const Json state = store.inspect().value();
  EXPECT_EQ(state["allowAllWebsites"], false);
  EXPECT_EQ(state["modelDiscovery"], false);
  EXPECT_EQ(state["context1m"], false);
}

TEST_F(DesktopStore, NumbersKeepTheirValueInEveryFile) {
  // The first value does not fit in 64 bits and the second has more digits than a double holds;
  // read as a double it would come back as 1e-300. Both must therefore survive as written.
  const std::string numbers = R"({"big":123456789012345678901234567890,"tiny":1.000000000000000000001e-300})";
  for (std::size_t i = 0; i < 4; ++i) write_file(path(i), numbers);
  ASSERT_TRUE(store.apply(connection(), Options{}));
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string text = read_file(path(i));
    EXPECT_TRUE(text.starts_with("{\n  \"big\": 123456789012345678901234567890,\n  \"tiny\": 1.000000000000000000001e-300,\n"))
        << text;
  }
}

TEST_F(DesktopStore, ModelListRepeatsSortingLimitAndMillionMarks) {
  Options options{.context1m = false, .models = {"claude-opus-4[1m]", "claude-sonnet-4-6[1M]", "claude-haiku-3"}};
  ASSERT_TRUE(store.apply(connection(), options));
  // The connection's model is repeated in the options with a "[1M]" marker. It is listed once and
  // stays unmarked, because context1m is false and the repeat adds nothing. The marker on the
  // other model counts.
  EXPECT_EQ(json::dump(file(0)["inferenceModels"]),
            R"([{"name":"claude-opus-4","supports1m":true},{"name":"claude-sonnet-4-6"},{"name":"claude-haiku-3"}])");

  options.models.clear();
  // These 199 names and the connection's model make exactly 200, the limit. The repeat pushed next
  // is not counted, but "claude-opus-999" would be number 201.
  for (int i = 0; i < 199; ++i) options.models.push_back("claude-opus-" + std::to_string(i));
  options.models.push_back("claude-sonnet-4-6[1m]");  // the connection's model again: not counted
  ASSERT_TRUE(store.apply(connection(), options));
  EXPECT_EQ(file(0)["inferenceModels"].size(), 200u);
  options.models.push_back("claude-opus-999");
  EXPECT_EQ(store.apply(connection(), options).error(), "桌面版模型列表最多支持 200 个模型。");
  // One unacceptable name refuses the whole apply; it is not silently dropped from the list.
  options.models = {"claude-opus-1", "gpt-5"};
  EXPECT_EQ(store.apply(connection(), options).error(), not_native);
}

TEST_F(DesktopStore, RefusalsBeforeAnyWriteLeaveFilesAlone) {
  struct Case {
    std::function<void(DesktopStore&)> prepare;
    config::Connection connection;
    std::string expected;
  };
  // Each row prepares the files, then applies a connection that must fail. In the "pad" row the
  // seeded file is still under the limit, since its JSON wrapping is shorter than the 40 bytes
  // left free; the keys added by the apply push it over.
  const Case cases[] = {
      {[](DesktopStore& t) { t.seed(1, {{"entries", Json::object()}}); }, connection(),
       "Claude 配置索引 entries 必须是数组。"},
      {[](DesktopStore& t) { write_file(t.path(3), "[1]"); }, connection(), "Claude 桌面版配置必须是 JSON 对象。"},
      {[](DesktopStore& t) { write_file(t.path(2), ""); }, connection(), "Claude 桌面版配置不是有效的 JSON，未修改任何文件。"},
      {[](DesktopStore&) {}, connection("   "), "请输入 API 密钥。"},
      // A stored key goes only to the address it was stored with.
      {[](DesktopStore& t) { t.seed(0, {{"inferenceGatewayBaseUrl", "https://a.example"}, {"inferenceGatewayApiKey", key}}); },
       connection(""), "请输入此地址对应的密钥。"},
      {[](DesktopStore& t) { t.seed(0, {{"inferenceGatewayApiKey", key}}); }, connection(""), "请输入此地址对应的密钥。"},
      {[](DesktopStore&) {}, connection(key.data(), "gpt-5"), not_native},
      {[](DesktopStore&) {}, {"nowhere", std::string(key), "claude-opus-4"}, "请输入有效的 API 地址。"},
      {[](DesktopStore&) {}, connection("bad key with spaces"), "请提供有效的 API 密钥"},
      {[](DesktopStore& t) { t.seed(0, {{"pad", std::string(config::max_file_size - 40, 'x')}}); }, connection(),
       "Claude 桌面版配置超过 2 MB。"},
      // The snapshot folder cannot be made: its parent is a regular file.
      {[](DesktopStore& t) { write_file(t.dir / "work", "x"); }, connection(), ""},
  };
  for (const Case& c : cases) {
    // Every row starts from empty folders. "work" has to go as well, because a row may leave a
    // regular file there that would block the snapshot folder.
    fs::remove_all(dir / "Claude");
    fs::remove_all(dir / "Claude-3p");
    fs::remove_all(dir / "work");
    c.prepare(*this);
    const auto before = contents();
    auto applied = store.apply(c.connection, Options{});
    ASSERT_FALSE(applied) << c.expected;
    // An empty expected text means that any message will do, because that failure comes from the
    // file system.
    if (!c.expected.empty()) {
      EXPECT_EQ(applied.error(), c.expected);
    }
    EXPECT_EQ(contents(), before) << c.expected;
    EXPECT_EQ(snapshots().size(), 0u) << c.expected;
  }
}

TEST_F(DesktopStore, EmptyKeyKeepsTheStoredOneUnvalidated) {
  seed(0, {{"inferenceGatewayBaseUrl", "https://gw.example"}, {"inferenceGatewayApiKey", "stored key"}});
  // A key of blanks counts as empty, so the stored one is kept because the address matches once
  // "/v1" is removed. "stored key" contains a space and would be refused if it were typed in.
  ASSERT_TRUE(store.apply(connection(" \t"), Options{}));
  EXPECT_EQ(file(0)["inferenceGatewayApiKey"], "stored key");
  const Json state = store.inspect().value();
  EXPECT_EQ(state["hasKey"], true);
  EXPECT_EQ(state["apiKey"], nullptr);  // not a valid key
}

TEST_F(DesktopStore, OtherWriterMidChangeRollsBackInReverseOrder) {
  seed(0, {{"old", true}});
  const auto before = contents();
  std::vector<std::size_t> checks;
  // The callback receives each index just before that file is checked, which lets the test act as
  // another program between two writes.
  auto applied = store.apply(connection(), Options{}, [&](std::size_t i) {
    checks.push_back(i);
    if (i == 2) write_file(path(2), "{\"claude\": 1}\n");
  });
  EXPECT_EQ(applied.error(), std::string(changed_message));
  EXPECT_EQ(checks, (std::vector<std::size_t>{0, 1, 2}));
  // Files 0 and 1 were already written when file 2 turned out to be changed. The first gets its
  // old bytes back and the second, which was new, is removed; the other program's text in file 2
  // stays, and file 3 is never reached.
  EXPECT_EQ(read_file(path(0)), before[0]);
  EXPECT_FALSE(fs::exists(path(1)));
  EXPECT_EQ(read_file(path(2)), "{\"claude\": 1}\n");
  EXPECT_EQ(snapshots().size(), 1u);
}

TEST_F(DesktopStore, UndoSparesAFileChangedAgainAndReportsIt) {
  seed(0, {{"old", true}});
  const auto before = contents();
  auto applied = store.apply(connection(), Options{}, [&](std::size_t i) {
    if (i != 2) return;
    write_file(path(2), "{}");
    // File 1 has already been written by the apply, so the undo finds neither the old nor the new
    // contents there and leaves it alone. It still goes on to restore file 0, but returns the
    // rollback message.
    write_file(path(1), "{\"by\": \"claude\"}");
  });
  EXPECT_EQ(applied.error(), std::string(rollback_failed_message));
  EXPECT_EQ(read_file(path(1)), "{\"by\": \"claude\"}");
  EXPECT_EQ(read_file(path(0)), before[0]);
}

TEST_F(DesktopStore, RestoreOneCases) {
  write_file(path(0), "old");
  write_file(path(1), "new");
  write_file(path(2), "someone");
  // A file is put back only while it still holds its "after" contents. If it already matches
  // "before" there is nothing to do, and any other state, including a missing file that used to
  // exist, is an error that leaves the disk as it is.
  const Snapshot snapshot{.paths = store.paths(), .before = {"old", std::nullopt, "x", "y"},
                          .after = {"new", "new", "new", "new"}};
  EXPECT_TRUE(restore_one(snapshot, 0));  // already the old state
  EXPECT_TRUE(restore_one(snapshot, 1));  // new file: removed
  EXPECT_FALSE(fs::exists(path(1)));
  EXPECT_EQ(restore_one(snapshot, 2).error(), "Claude 配置已改变，已保留当前文件及备份。");
  EXPECT_EQ(read_file(path(2)), "someone");
  EXPECT_EQ(restore_one(snapshot, 3).error(), "Claude 配置已改变，已保留当前文件及备份。");  // removed meanwhile
  write_file(path(3), "new");
  EXPECT_TRUE(restore_one(snapshot, 3));
  EXPECT_EQ(read_file(path(3)), "y");
}

TEST_F(DesktopStore, InspectReadsWhatClaudeLeft) {
  // With no files at all, inspect succeeds and reports the defaults.
  EXPECT_EQ(json::dump(store.inspect().value()),
            R"({"profilePath":")" + path(0).string() +
                R"(","configured":false,"models":[],"baseUrl":null,"model":null,"hasKey":false,"apiKey":null,)"
                R"("modelDiscovery":true,"context1m":true,"allowAllWebsites":false})");
  // Faulty values are passed over one at a time: entries without a name are skipped, the bad
  // address becomes null, and a "modelDiscoveryEnabled" that is no boolean falls back to true.
  seed(0, {{"inferenceModels", {{{"x", 1}}, {{"name", "b"}}, 3}},
           {"inferenceGatewayBaseUrl", "bad"},
           {"coworkEgressAllowedHosts", {"*"}},
           {"builtinBrowserEnabled", true},
           {"modelDiscoveryEnabled", "no"}});
  seed(1, {{"appliedId", std::string(entry_id)}});
  seed(3, {{"deploymentMode", "3p"}});  // the gateway profile's own file is not needed
  const Json state = store.inspect().value();
  EXPECT_EQ(state["configured"], true);
  EXPECT_EQ(state["models"], Json::array({"b"}));
  EXPECT_EQ(state["model"], nullptr);
  EXPECT_EQ(state["baseUrl"], nullptr);
  EXPECT_EQ(state["modelDiscovery"], true);
  EXPECT_EQ(state["allowAllWebsites"], true);
  write_file(path(1), "{");
  // A file that does not parse is an error, in contrast to a missing one, which just means not
  // configured.
  EXPECT_EQ(store.inspect().error(), "Claude 桌面版配置不是有效的 JSON，未修改任何文件。");
}

}  // namespace
}  // namespace velkaris::claude_desktop

namespace velkaris::claude_desktop_installation {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using testing::write_script;

// With complete set to false the bundle has its Info.plist but lacks the program, as a half-copied
// app would.
void make_bundle(const fs::path& app, bool complete = true) {
  write_file(app / "Contents" / "Info.plist", "<plist/>");
  if (complete) write_file(app / "Contents" / "MacOS" / "Claude", "bin");
}

TEST(BundleCheck, NeedsBothRegularFilesFollowingLinks) {
  TempDir dir;
  make_bundle(dir / "A.app");
  make_bundle(dir / "B.app", false);
  // A directory takes the place of the program here, so a check for mere existence would wrongly
  // accept this bundle.
  fs::create_directories(dir / "C.app" / "Contents" / "MacOS" / "Claude");
  write_file(dir / "C.app" / "Contents" / "Info.plist", "");
  fs::create_directory_symlink(dir / "A.app", dir / "L.app");
  EXPECT_TRUE(macos_bundle_installed(dir / "A.app"));
  EXPECT_FALSE(macos_bundle_installed(dir / "B.app"));
  EXPECT_FALSE(macos_bundle_installed(dir / "C.app"));
  EXPECT_TRUE(macos_bundle_installed(dir / "L.app"));
  EXPECT_FALSE(macos_bundle_installed(dir / "none"));
}

class Installation : public ::testing::Test {
 protected:
  TempDir dir;
  // HOME is redirected so that an app in the real user's Applications folder cannot affect the
  // result. It uses dir, which must be declared first.
  ScopedEnv home{"HOME", (dir / "home").string()};
  // No mdfind exists at this path until a test writes a script there.
  Places places{.programs = {.mdfind = dir / "mdfind"},
                .app_folders = {dir / "Applications"},
                .apps = {.registry = platform::AppRegistry::bundles}};

  std::string found() {
    auto result = installed(places);
    return result ? (*result ? "installed" : "absent") : result.error();
  }
};

TEST_F(Installation, AppFoldersThenHomeThenNoSpotlight) {
  // A missing Spotlight program counts as finding nothing, whereas one that runs and fails is an
  // error, as the next case shows.
  EXPECT_EQ(found(), "absent");  // no Spotlight program at all
  make_bundle(dir / "home" / "Applications" / "Claude.app");
  EXPECT_EQ(found(), "installed");
  fs::remove_all(dir / "home");
  make_bundle(dir / "Applications" / "Claude.app");
  EXPECT_EQ(found(), "installed");
  EXPECT_EQ(json::dump(installation(places).value()),
            R"({"installed":true,"platform":")" + std::string(platform::name) + R"(","runtimeMissing":false})");
}

TEST_F(Installation, SpotlightLinesVolumesAndTheLimitOfFifty) {
  make_bundle(dir / "found" / "Claude.app");
  make_bundle(dir / "Volumes-copy" / "Claude.app");
  auto listing = [&](int padding, const std::string& last) {
    // The blank line and "not a path" do not count towards the limit, but the path under /Volumes
    // does. With 48 padding lines the last path is therefore number 1 + 48 + 1 = 50 and is still
    // examined; with 49 it is number 51 and is ignored.
    std::string text = "\nnot a path\n/Volumes/Claude/Claude.app\n";
    for (int i = 0; i < padding; ++i) text += "/nowhere/" + std::to_string(i) + "\n";
    text += last + "\n";
    write_file(dir / "out.txt", text);
    // The script prints the listing only for the exact bundle identifier query and exits with 3
    // for anything else, so a changed query would show up here.
    write_script(places.programs.mdfind,
                 "[ \"$1\" = \"kMDItemCFBundleIdentifier == 'com.anthropic.claudefordesktop'\" ] || exit 3\n"
                 "cat '" + (dir / "out.txt").string() + "'");
  };
  listing(10, (dir / "found" / "Claude.app").string());
  EXPECT_EQ(found(), "installed");
  listing(48, (dir / "found" / "Claude.app").string());  // the 50th path
  EXPECT_EQ(found(), "installed");
  listing(49, (dir / "found" / "Claude.app").string());  // the 51st
  EXPECT_EQ(found(), "absent");
  write_script(places.programs.mdfind, "exit 1");
  EXPECT_EQ(found(), "无法读取版本。");
}

TEST_F(Installation, OnLinuxWhereTheDesktopRegistersItAndRunningNothing) {
  places.apps = {platform::AppRegistry::desktop_entries, dir / "system"};
  // Clearing the XDG variables and narrowing PATH keep a copy installed on the test machine out of
  // the search.
  ScopedEnv data_home("XDG_DATA_HOME", std::nullopt);
  ScopedEnv data_dirs("XDG_DATA_DIRS", std::nullopt);
  ScopedEnv path("PATH", (dir / "system/usr/bin").string());
  write_script(places.programs.mdfind, "exit 1");  // never asked: it would fail the check
  make_bundle(dir / "home" / "Applications" / "Claude.app");  // a macOS bundle is nothing here
  // The desktop entry alone is not enough: the answer stays "absent" until claude_package has
  // filled the same system folder.
  testing::write_entry(dir / "system/usr/share", "com.anthropic.Claude", testing::app_entry("claude-desktop %u"));
  EXPECT_EQ(found(), "absent");
  testing::claude_package(dir / "system");
  EXPECT_EQ(found(), "installed");
  EXPECT_EQ(json::dump(installation(places).value()), R"({"installed":true,"platform":"linux","runtimeMissing":false})");
}

}  // namespace
}  // namespace velkaris::claude_desktop_installation
