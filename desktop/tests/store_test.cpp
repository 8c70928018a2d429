/*
 * Checks how the Codex store picks, fingerprints and reads its TOML configuration file, using real
 * files in a temporary folder. Each test gets a fresh fixture, writes or removes the configuration
 * on disk, calls the store and compares the answer, or the exact error text, with what it expects.
 * The tests never hand file contents to the store, so a rewrite between two calls is seen only
 * because the store reads the disk again. Several tests reuse one file through successive steps,
 * so the order of their steps matters.
 */
#include "codex/store.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "config/document.hpp"
#include "support/support.hpp"

namespace velkaris::codex {
using namespace config;
namespace {

using testing::TempDir;
using testing::write_file;

constexpr std::string_view gateway_file = R"(model = "gpt-5" # the model
model_provider = "custom"
service_tier = "fast"

[model_providers.custom]
base_url = "HTTPS://Gateway.Example:8443/api//"
experimental_bearer_token = "sk-abcdefghijklmnop"
supports_websockets = false
requires_openai_auth = true
)";

// Members are initialised in declaration order, and each path builds on the one before, so dir
// must stay first and store last. The home is canonical because tests compare returned paths
// literally, which would fail if the temporary folder were reached through a link.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest()
      : home(fs::canonical(dir.path()) / "home"),
        codex(home / ".codex"),
        file(codex / "config.toml"),
        store(dir / "data", file) {
    // Only the folder is made, not config.toml, so a test starts in the "no file" state until it
    // writes one.
    fs::create_directories(codex);
  }

  TempDir dir;
  fs::path home;
  fs::path codex;
  fs::path file;
  Store store;
};

// The refusals cover an empty stem, a second dot in the stem, an upper-case suffix, another name
// and a relative path, which gets the name message although its file name is fine. A path without
// a file name or with bytes that are not UTF-8 is invalid as a whole. The accepted files do not
// exist, so only their folder has to.
TEST_F(StoreTest, TargetAcceptsOnlyConfigNamesInExistingFolders) {
  struct Case {
    std::string candidate;
    std::string error;  // empty: accepted
  };
  const std::string d = codex.string();
  const std::vector<Case> cases = {
      {d + "/config.toml", ""},
      {d + "/work_1-a.config.toml", ""},
      {d + "/.config.toml", "请选择 config.toml 或 *.config.toml 文件。"},
      {d + "/a.b.config.toml", "请选择 config.toml 或 *.config.toml 文件。"},
      {d + "/work.CONFIG.TOML", "请选择 config.toml 或 *.config.toml 文件。"},
      {d + "/settings.toml", "请选择 config.toml 或 *.config.toml 文件。"},
      {"relative/config.toml", "请选择 config.toml 或 *.config.toml 文件。"},
      {d + "/", "配置路径无效。"},
      {d + "/\xff.config.toml", "配置路径无效。"},
      {d + "/missing/config.toml", "选择的配置目录不存在。"},
  };
  for (const auto& c : cases) {
    auto result = Store::target(file, c.candidate);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.candidate << ": " << result.error();
      EXPECT_EQ(*result, fs::path(c.candidate)) << c.candidate;
    } else {
      ASSERT_FALSE(result) << c.candidate;
      EXPECT_EQ(result.error(), c.error) << c.candidate;
    }
  }
}

TEST_F(StoreTest, DefaultFileMayLackItsFolderOneLevelDeep) {
  // The default file in a missing ".codex" is resolved below the canonical home and nothing is made.
  const fs::path other_home = dir / "other";
  fs::create_directories(other_home);
  // The link makes the path as written differ from its canonical form, so the test can tell
  // whether the home was resolved.
  fs::create_symlink(other_home, dir / "link-home");
  const fs::path missing_default = dir / "link-home" / ".codex" / "config.toml";
  auto resolved = Store::target(missing_default, missing_default);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, fs::canonical(other_home) / ".codex" / "config.toml");
  EXPECT_FALSE(fs::exists(other_home / ".codex"));

  // Here the parent of ".codex" is missing too, so there is no existing folder to resolve and the
  // default is refused.
  const fs::path two_deep = dir / "nowhere" / ".codex" / "config.toml";
  auto refused = Store::target(two_deep, two_deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "无法读写文件，请检查目录和权限。");
}

TEST_F(StoreTest, ChooseRefusesLinksAndDropsPlansOnSuccess) {
  write_file(dir / "real.toml", "model = \"x\"\n");
  const fs::path other = dir / "work";
  fs::create_directories(other);
  fs::create_symlink(dir / "real.toml", other / "config.toml");
  // A placeholder plan, there only to show whether choose keeps or clears the map. A refused
  // choice must leave both the path and the plans as they were.
  store.plans["p"] = Plan{};

  auto refused = store.choose(other / "config.toml");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "配置必须是普通文件，不支持符号链接。");
  EXPECT_EQ(store.path, file);
  EXPECT_EQ(store.plans.size(), 1u);

  write_file(other / "team.config.toml", "");
  ASSERT_TRUE(store.choose(other / "team.config.toml"));
  EXPECT_EQ(store.path, fs::canonical(other) / "team.config.toml");
  EXPECT_TRUE(store.plans.empty());
}

TEST_F(StoreTest, RevisionFollowsEveryChangeOfTheFile) {
  auto missing = store.revision();
  ASSERT_TRUE(missing);
  // A missing file has a revision as well, the digest of an empty Content, so a later creation can
  // be noticed.
  EXPECT_EQ(missing->revision, digest(Content{}));
  EXPECT_EQ(missing->file, file);

  write_file(file, "model = \"a\"\n");
  EXPECT_FALSE(store.check_revision(*missing));  // created
  auto first = store.revision();
  ASSERT_TRUE(first);
  EXPECT_TRUE(store.check_revision(*first));  // unchanged
  EXPECT_EQ(store.revision()->revision, first->revision);

  // The new text has the same length as the old one, so comparing sizes would not reveal this
  // change.
  write_file(file, "model = \"b\"\n");  // one byte changed
  auto changed = store.check_revision(*first);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "配置文件已发生变化，请重新操作。");

  auto second = store.revision();
  fs::remove(file);
  EXPECT_FALSE(store.check_revision(*second));  // deleted

  // The file is gone again, so the digest in this copy matches the disk. Only the path differs,
  // which shows that a revision is tied to its file as well as to the content.
  Revision elsewhere = *missing;
  elsewhere.file = codex / "other.config.toml";
  EXPECT_FALSE(store.check_revision(elsewhere));
}

TEST_F(StoreTest, InspectionReportsTheGatewayConfiguration) {
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file
    json::Json expected;              // without "file", "revision", "platform"
  };
  // The answer when nothing usable is configured. Websockets count as supported unless a usable
  // gateway sets the flag to a real false.
  const json::Json empty = {{"baseUrl", nullptr},      {"model", nullptr},        {"serviceTier", nullptr},
                            {"hasKey", false},         {"modelChannel", "api"},   {"supportsWebsockets", true},
                            {"keepOfficialLogin", false}};
  // Overwrites values of keys already present, so their order stays that of the baseline. This
  // matters because the results are compared as dumped text.
  auto with = [&](std::initializer_list<std::pair<const char*, json::Json>> changes) {
    json::Json j = empty;
    for (const auto& [k, v] : changes) j[k] = v;
    return j;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, empty},
      {"empty", "", empty},
      {"gateway", std::string(gateway_file),
       with({{"baseUrl", "https://gateway.example:8443/api/v1"},
             {"model", "gpt-5"},
             {"serviceTier", "fast"},
             {"hasKey", true},
             {"supportsWebsockets", false},
             {"keepOfficialLogin", true}})},
      {"official without gateway", "model_provider = \"openai\"\n", with({{"modelChannel", "official"}})},
      {"flags need a gateway", "[model_providers.custom]\nsupports_websockets = false\nrequires_openai_auth = true\n",
       empty},
      {"text flags do not count",
       "[model_providers.custom]\nbase_url = \"http://gw.local\"\nsupports_websockets = \"false\"\n"
       "requires_openai_auth = \"true\"\n",
       with({{"baseUrl", "http://gw.local/v1"}})},
      {"invalid values", "model = \" gpt\"\nservice_tier = 3\n[model_providers.custom]\nbase_url = \"ftp://x\"\n"
                         "experimental_bearer_token = \"sk-abcdefghijklmnop\"\n",
       empty},
      {"inline provider table",
       "model_providers = { custom = { base_url = \"https://gw.example\", experimental_bearer_token = "
       "\"sk-short\" } }\n",
       with({{"baseUrl", "https://gw.example/v1"}})},
  };
  for (const auto& c : cases) {
    if (c.text) {
      write_file(file, *c.text);
    } else {
      fs::remove(file);
    }
    auto inspection = store.inspect();
    ASSERT_TRUE(inspection) << c.name << ": " << inspection.error();
    EXPECT_EQ(inspection->at("file"), file.string()) << c.name;
    // The digest is taken from the optional itself, so "absent" passes no text and "empty" passes
    // a text of length zero.
    EXPECT_EQ(inspection->at("revision"), digest(c.text)) << c.name;
    EXPECT_EQ(inspection->at("platform"), "linux") << c.name;
    json::Json rest = *inspection;
    rest.erase("file");
    rest.erase("revision");
    rest.erase("platform");
    EXPECT_EQ(rest.dump(), c.expected.dump()) << c.name;
  }
}

// Compares the keys as a sequence, so moving one in the answer fails here even if all values are
// right.
TEST_F(StoreTest, InspectionKeysComeInTheirOrder) {
  write_file(file, std::string(gateway_file));
  auto inspection = store.inspect();
  ASSERT_TRUE(inspection);
  std::vector<std::string> keys;
  for (const auto& [k, v] : inspection->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"file", "revision", "baseUrl", "model", "serviceTier", "hasKey",
                                            "modelChannel", "supportsWebsockets", "keepOfficialLogin",
                                            "platform"}));
}

TEST_F(StoreTest, InvalidFilesCannotBeInspected) {
  write_file(file, "model = \n");
  EXPECT_EQ(store.inspect().error(), "配置不是有效的 TOML，未修改任何配置。");
  // The TOML syntax is fine here, but the byte 0xff never occurs in UTF-8, so the encoding message
  // is expected instead of the syntax one.
  write_file(file, "model = \"\xff\"\n");
  EXPECT_EQ(store.inspect().error(), "配置不是有效的 UTF-8 TOML。");
}

TEST_F(StoreTest, EmptyKeyReusesTheStoredKeyOnlyForTheSameGateway) {
  write_file(file, "[model_providers.custom]\nbase_url = \"https://gw.example/api\"\n"
                   "experimental_bearer_token = \"sk-stored-key-12345\"\n");
  for (std::string typed : {"https://gw.example/api", "https://GW.example/api/v1/", "  https://gw.example/api//"}) {
    auto reused = store.credentials("", typed);
    ASSERT_TRUE(reused) << typed << ": " << reused.error();
    EXPECT_EQ(reused->base_url, "https://gw.example/api/v1");
    EXPECT_EQ(reused->api_key, "sk-stored-key-12345");
    EXPECT_EQ(reused->model, "");
  }
  EXPECT_EQ(store.credentials("", "https://other.example/api").error(), "请输入此地址对应的密钥。");
  EXPECT_EQ(store.credentials("", "not a url").error(), "请输入有效的 API 地址。");

  // A typed key is trimmed and may go with a gateway that is not in the file.
  auto typed = store.credentials(" sk-typed-key-abcdef\n", "https://other.example");
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->api_key, "sk-typed-key-abcdef");
  EXPECT_EQ(typed->base_url, "https://other.example/v1");
  // Only a truly empty key asks for the stored one. Blanks count as a typed key and are refused,
  // even though this address matches the stored gateway.
  EXPECT_EQ(store.credentials("   ", "https://gw.example/api").error(), "请提供有效的 API 密钥");

  // Still the stored pair: asking for credentials with a typed key did not change the file.
  auto connection = store.api_connection();
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->base_url, "https://gw.example/api/v1");
  EXPECT_EQ(connection->api_key, "sk-stored-key-12345");

  // A stored key that is not valid cannot be reused.
  write_file(file, "[model_providers.custom]\nbase_url = \"https://gw.example/api\"\n");
  EXPECT_EQ(store.credentials("", "https://gw.example/api").error(), "请提供有效的 API 密钥");
  fs::remove(file);
  EXPECT_EQ(store.api_connection().error(), "请先完成 API 密钥配置。");
}

TEST_F(StoreTest, ChannelComesFromTheCallerOrTheWholeGatewaySetup) {
  // Selects the "openai" provider while a complete custom gateway is also present, the combination
  // that counts as official when the caller names no channel.
  const std::string gateway =
      "model_provider = \"openai\"\n[model_providers.custom]\nbase_url = \"https://gw.example\"\n"
      "experimental_bearer_token = \"sk-stored-key-12345\"\n";
  struct Case {
    std::string text;
    std::optional<ModelChannel> channel;
    bool official;
  };
  // Without a caller's choice, "openai" alone is not enough: the first text gives false here,
  // although inspection reports its modelChannel as "official". A caller's choice wins either way,
  // over a full gateway setup as well as over an empty file.
  const std::vector<Case> cases = {
      {"model_provider = \"openai\"\n", std::nullopt, false},
      {gateway, std::nullopt, true},
      {gateway, ModelChannel::api, false},
      {"", ModelChannel::official, true},
      {"model_provider = \"custom\"\n[model_providers.custom]\nbase_url = \"https://gw.example\"\n"
       "experimental_bearer_token = \"sk-stored-key-12345\"\n",
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    auto official = store.configuration_channel(c.channel);
    ASSERT_TRUE(official) << c.text;
    EXPECT_EQ(*official, c.official) << c.text;
  }
}

TEST_F(StoreTest, ProvidersForWriteNeedATable) {
  auto plain = document(std::string("model_providers = 1\n"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(providers::for_write(*plain, "https://gw.example").error(), "model_providers 必须是 TOML 表。");
  // The same document with a bad address gives the address error, so the address is checked before
  // the table.
  EXPECT_EQ(providers::for_write(*plain, "gw.example").error(), "请输入有效的 API 地址。");
  auto table = document(std::string("[model_providers.other]\nbase_url = \"https://a.example\"\n"));
  ASSERT_TRUE(table);
  // The name is "custom" even though the table holds only "other".
  EXPECT_EQ(*providers::for_write(*table, "https://gw.example"), "custom");
  EXPECT_EQ(providers::base(*table, "other"), "https://a.example/v1");
  EXPECT_EQ(providers::base(*table, "custom"), std::nullopt);
  // No provider is reported although "other" normalises to exactly this address, so a matching
  // address alone is not enough.
  EXPECT_EQ(Store::saved_provider(*table, "https://a.example/v1"), std::nullopt);
}

}  // namespace
}  // namespace velkaris::codex
