/*
 * Drives the commands that switch Codex settings or replace a tool's address and key, and fixes
 * the exact answer, file text, mode, pending plans and backups they leave. A test puts a
 * configuration on disk, sends a command through the fixture and compares the answer with a
 * message or with "ok: " and JSON. `Update` builds on `Switches` and asks inspect for the file and
 * revision an update must name, so the configuration has to be in place before the update is
 * built. Where plans are checked, a completed change drops them, while a refusal, a no-op or a
 * failed read-back keeps them.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "codex/catalogs.hpp"
#include "config/files.hpp"
#include "support/command_fixture.hpp"
#include "support/support.hpp"

namespace velkaris::app {
namespace {

using json::Json;
using testing::mode_of;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// Defined before `gateway_file`, whose initialiser reads it: globals in one source file are
// initialised in order of definition.
const std::string key = "sk-velkaris-test-0123456789";

// The text ends inside the [model_providers.custom] table, so a line appended to it becomes a key
// of that table. Its comments let a test see that an edit kept the surrounding text.
const std::string gateway_file =
    "model_provider = \"custom\"\n"
    "\n"
    "[model_providers.custom]\n"
    "# the gateway\n"
    "base_url = \"https://gw.example/v1\" # address\n"
    "experimental_bearer_token = \"" + key + "\" # key\n";

class Switches : public testing::CommandFixture {
 protected:
  Switches() { serve(); }
  fs::path file() const { return homes.codex / "config.toml"; }
  std::string file_json() const { return json::dump(Json(file().string())); }
  // The answer is compared as text, so this fixes the key order too: file, then changed.
  std::string result(bool changed) const {
    return "ok: {\"file\":" + file_json() + ",\"changed\":" + (changed ? "true" : "false") + "}";
  }
  // A pending plan as a preview leaves it.
  void pend() { (*lock(state->codex))->plans.emplace("pending", codex::Plan{}); }
  // `pend` uses emplace, which leaves an existing "pending" entry alone, so a loop may call it
  // again after a refusal and still count 1.
  std::size_t pending() { return (*lock(state->codex))->plans.size(); }
};

TEST_F(Switches, ClaudeCodeIsRefusedBeforeAnything) {
  const std::pair<const char*, Json> cases[] = {
      {"switch_transport", {{"tool", "claude"}, {"supportsWebsockets", true}}},
      {"switch_login_preference", {{"tool", "claude"}, {"enabled", true}}},
      {"switch_speed", {{"tool", "claude"}, {"speed", "fast"}}},
  };
  // Matched to `cases` by index, so a case added or moved there needs the same here.
  const char* messages[] = {"Claude Code 不支持此传输协议切换。", "Claude Code 不支持此登录设置。",
                            "Claude Code 不支持此速度切换。"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(shown(cases[i].first, cases[i].second), messages[i]) << cases[i].first;
  }
  // The refusal comes before any file work: not even the folder is made.
  EXPECT_FALSE(fs::exists(homes.codex));
}

TEST_F(Switches, TransportWritesTheBooleanInPlace) {
  struct Case {
    std::string before;
    std::string after;  // the file afterwards (before when nothing is written)
    std::string answer;
  };
  const std::string changed = result(true);
  // False is asked for in each row. A missing key is appended, the string "false" counts as a
  // change because of its type and keeps its comment, and true is replaced. An existing boolean
  // false is a no-op. The last three rows are refused with their text untouched: an incomplete
  // provider, a `profile` key and broken TOML.
  const Case cases[] = {
      {gateway_file, gateway_file + "supports_websockets = false\n", changed},
      {gateway_file + "supports_websockets = \"false\" # text\n", gateway_file + "supports_websockets = false # text\n",
       changed},
      {gateway_file + "supports_websockets = true\n", gateway_file + "supports_websockets = false\n", changed},
      {gateway_file + "supports_websockets = false\n", gateway_file + "supports_websockets = false\n", result(false)},
      {"[model_providers.custom]\nbase_url = \"nope\"\n", "[model_providers.custom]\nbase_url = \"nope\"\n",
       "请先完成 API 密钥配置。"},
      {"profile = \"work\"\n" + gateway_file, "profile = \"work\"\n" + gateway_file,
       "检测到默认 profile，请选择对应的 .config.toml 文件。"},
      {"x = [\n", "x = [\n", "配置不是有效的 TOML，未修改任何配置。"},
  };
  for (const Case& c : cases) {
    // Starting at 0644 makes a write show in the mode: a written file ends at 0600, an untouched
    // one stays at 0644.
    write_file(file(), c.before, 0644);
    pend();
    EXPECT_EQ(shown("switch_transport", {{"tool", "codex"}, {"supportsWebsockets", false}}), c.answer) << c.before;
    EXPECT_EQ(read_file(file()), c.after) << c.before;
    const bool wrote = c.answer == changed;
    EXPECT_EQ(pending(), wrote ? 0u : 1u) << c.before;
    EXPECT_EQ(mode_of(file()), wrote ? 0600u : 0644u) << c.before;
  }
}

TEST_F(Switches, UnchangedSwitchLeavesTheFileAlone) {
  write_file(file(), gateway_file + "supports_websockets = true\n");
  // A rewrite with the same bytes would read back alike, so the timestamp is what tells a no-op
  // from a write.
  const auto written = fs::last_write_time(file());
  EXPECT_EQ(shown("switch_transport", {{"tool", "codex"}, {"supportsWebsockets", true}}), result(false));
  EXPECT_EQ(fs::last_write_time(file()), written);
}

TEST_F(Switches, LoginPreferenceMakesTheMissingDefaultFile) {
  ASSERT_FALSE(fs::exists(homes.codex));
  EXPECT_EQ(shown("switch_login_preference", {{"tool", "codex"}, {"enabled", true}}), result(true));
  EXPECT_EQ(mode_of(homes.codex), 0700u);
  // The new file holds just the table and this key: no address or API key has to be there first,
  // whereas switch_transport refuses an incomplete provider.
  EXPECT_EQ(read_file(file()), "[model_providers.custom]\nrequires_openai_auth = true\n");
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(shown("switch_login_preference", {{"tool", "codex"}, {"enabled", true}}), result(false));
  EXPECT_EQ(shown("switch_login_preference", {{"tool", "codex"}, {"enabled", false}}), result(true));
  EXPECT_EQ(read_file(file()), "[model_providers.custom]\nrequires_openai_auth = false\n");
}

TEST_F(Switches, Speed) {
  const std::string fast = "service_tier = \"fast\"\n\n[features]\nfast_mode = true\n";
  struct Case {
    std::string before;
    const char* speed;
    std::string after;
    bool changed;
  };
  // Going to standard resets the tier but leaves fast_mode on. In the third row the value is
  // already fast, yet its single quotes become double ones and this counts as a change. In the
  // last row the tier goes before the new [features] header, since a key written after a header
  // belongs to that table.
  const Case cases[] = {
      {fast, "standard", "service_tier = \"default\"\n\n[features]\nfast_mode = true\n", true},
      {fast, "fast", fast, false},
      {"service_tier = 'fast'\n\n[features]\nfast_mode = true\n", "fast", fast, true},
      {"model = \"m\"\n", "fast", "model = \"m\"\nservice_tier = \"fast\"\n\n[features]\nfast_mode = true\n", true},
  };
  for (const Case& c : cases) {
    write_file(file(), c.before, 0644);
    EXPECT_EQ(shown("switch_speed", {{"tool", "codex"}, {"speed", c.speed}}), result(c.changed)) << c.before;
    EXPECT_EQ(read_file(file()), c.after) << c.before;
    EXPECT_EQ(mode_of(file()), c.changed ? 0600u : 0644u) << c.before;
  }
}

TEST_F(Switches, SpeedMakesNoDirectory) {
  // The login switch makes a missing folder; this one does not, so the write already fails at its
  // temporary file.
  EXPECT_EQ(shown("switch_speed", {{"tool", "codex"}, {"speed", "fast"}}), "无法创建临时配置文件。");
  EXPECT_FALSE(fs::exists(homes.codex));
}

// Another program rewrites the file just after the switch put its text in place.
fs::path* overwritten = nullptr;
bool overwrite_after_rename(std::string_view step) {
  // The "sync-dir" step follows the rename, so the switch's own text is in place when this
  // replaces it, and the read-back then meets different text.
  if (step == "sync-dir" && overwritten != nullptr) write_file(*overwritten, "model = \"other\"\n");
  return true;
}

TEST_F(Switches, ReadBackThatDiffersKeepsPlansAndSaysSo) {
  // Each row holds the expected message, then an array of the command name and its arguments.
  const std::pair<const char*, Json> cases[] = {
      {"传输协议写入后校验失败，请重新读取配置后重试。", {"switch_transport", {{"tool", "codex"}, {"supportsWebsockets", true}}}},
      {"登录设置写入后校验失败，请重新读取配置后重试。", {"switch_login_preference", {{"tool", "codex"}, {"enabled", true}}}},
      {"速度写入后校验失败，请重新读取配置后重试。", {"switch_speed", {{"tool", "codex"}, {"speed", "fast"}}}},
  };
  fs::path target = file();
  overwritten = &target;
  config::set_write_hook_for_testing(overwrite_after_rename);
  for (const auto& [message, call] : cases) {
    // The gateway text has none of the keys being switched, so each command has something to write
    // and reaches the hook.
    write_file(file(), gateway_file);
    pend();
    EXPECT_EQ(shown(call[0].get<std::string>(), call[1]), message);
    EXPECT_EQ(pending(), 1u);
  }
  // The hook and the pointer outlive this test while `target` does not, so both are reset. The
  // loop uses EXPECT, not ASSERT, so that a mismatch still lets control get here.
  config::set_write_hook_for_testing(nullptr);
  overwritten = nullptr;
}

// ---- update_connection ----

class Update : public Switches {
 protected:
  // The update of what inspect shows now to `base_url` and `api_key`.
  Json update(const std::string& tool, const std::string& base_url, const std::string& api_key) {
    // File and revision are those of this moment: changing the configuration between building an
    // update and sending it makes the update stale.
    auto seen = call("inspect", {{"tool", tool}});
    EXPECT_TRUE(seen) << seen.error();
    return {{"tool", tool},
            {"update", {{"file", (*seen)["file"]}, {"revision", (*seen)["revision"]}, {"baseUrl", base_url}, {"apiKey", api_key}}}};
  }
  std::size_t backups(const char* tool) {
    auto list = call("backups", {{"tool", tool}});
    EXPECT_TRUE(list) << list.error();
    return list->size();
  }
  fs::path record() const { return homes.codex / "config.native.previous.json"; }
};

TEST_F(Update, StaleOrIncompleteUpdatesWriteNothing) {
  write_file(file(), gateway_file);
  // The address is bad as well, but the expected message is about the changed file, so the
  // revision is checked before the address.
  Json stale = update("codex", "not an address", key);
  stale["update"]["revision"] = config::digest(std::string("other"));
  Json elsewhere = update("codex", "https://new.example", key);
  elsewhere["update"]["file"] = (homes.codex / "work.config.toml").string();
  const std::pair<Json, std::string> cases[] = {
      {stale, "配置文件已发生变化，请重新操作。"},
      {elsewhere, "配置文件已发生变化，请重新操作。"},
      {update("codex", "https://new.example", ""), "请提供有效的 API 密钥"},
      {update("codex", "ftp://new.example", key), "请输入有效的 API 地址。"},
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(shown("update_connection", args), message) << args;
  EXPECT_EQ(read_file(file()), gateway_file);

  write_file(file(), "model = \"m\"\n");
  // The update is built afresh because the earlier ones carry the revision of the gateway text.
  EXPECT_EQ(shown("update_connection", update("codex", "https://new.example", key)), "请先完成 API 密钥配置。");
  EXPECT_EQ(backups("codex"), 0u);
}

TEST_F(Update, SameConnectionWritesNothing) {
  write_file(file(), gateway_file);
  pend();
  // Equal to the stored pair once normalised: the address gains /v1 and the key loses its leading
  // spaces.
  auto answer = call("update_connection", update("codex", "https://gw.example", "  " + key));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, *call("inspect", {{"tool", "codex"}}));
  EXPECT_EQ(pending(), 1u);
  EXPECT_EQ(backups("codex"), 0u);
}

TEST_F(Update, FollowersOfTheOldAddressMoveWithIt) {
  const std::string before =
      "model_provider = \"custom\"\n"
      "\n"
      "[model_providers.custom]\n"
      "base_url = \"https://gw.example/v1\" # address\n"
      "experimental_bearer_token = \"" + key + "\" # key\n"
      "model_catalog_url = \"https://gw.example/v1/models\" # catalog\n"
      "http_headers = { x-openai-actor-authorization = \"https://gw.example/v1\" }\n";
  // The catalog URL is the old address plus /models and the header value is the old address
  // itself, so both move with base_url. The catalog line loses its comment; those on the address
  // and the key stay.
  const std::string after =
      "model_provider = \"custom\"\n"
      "\n"
      "[model_providers.custom]\n"
      "base_url = \"https://new.example/v1\" # address\n"
      "experimental_bearer_token = \"sk-new-key-0123456789\" # key\n"
      "model_catalog_url = \"https://new.example/v1/models\"\n"
      "http_headers = { x-openai-actor-authorization = \"https://new.example/v1\" }\n";
  write_file(file(), before);
  write_file(record(), codex::native_state_text({"custom", "https://gw.example/v1/models", std::nullopt, false, std::nullopt}));
  pend();
  auto answer = call("update_connection", update("codex", "https://new.example", "sk-new-key-0123456789"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["baseUrl"], "https://new.example/v1");
  EXPECT_EQ(read_file(file()), after);
  // The record beside the configuration named the same catalog URL, so it moves too, with its
  // other values unchanged.
  EXPECT_EQ(read_file(record()),
            codex::native_state_text({"custom", "https://new.example/v1/models", std::nullopt, false, std::nullopt}));
  EXPECT_EQ(pending(), 0u);
  EXPECT_EQ(backups("codex"), 1u);
}

// On the same origin (on another, every request entry but the address's own goes: EarlierCredentials).
TEST_F(Update, ValuesPointedElsewhereStay) {
  const std::string tail =
      "model_catalog_url = \"https://catalog.example/models\"\n"
      "\n[model_providers.custom.http_headers]\nx-openai-actor-authorization = \"mine\"\n";
  write_file(file(), gateway_file + tail);
  const std::string own = codex::native_state_text({"custom", "https://gw.example/v1/models", std::nullopt, std::nullopt, std::nullopt});
  write_file(record(), own);
  ASSERT_TRUE(call("update_connection", update("codex", "https://gw.example/new/v1", key)));
  std::string expected = gateway_file + tail;
  // 13 is the length of "gw.example/v1". The first match is in the base_url line, so that is the
  // one place expected to change.
  expected.replace(expected.find("gw.example/v1"), 13, "gw.example/new/v1");
  EXPECT_EQ(read_file(file()), expected);
  // The record stays although its URL starts with the old address: here the configuration's own
  // catalog URL points to another host.
  EXPECT_EQ(read_file(record()), own);
}

TEST_F(Update, ClaudeCodeSettingsGainTheEnvironment) {
  const fs::path settings = homes.claude / "settings.json";
  write_file(settings, "{\"theme\": \"dark\"}");
  Json stale = update("claude", "https://gw.example", key);
  stale["update"]["revision"] = "0";
  EXPECT_EQ(shown("update_connection", stale), "配置在操作期间已变化，请重新读取后重试。");

  auto answer = call("update_connection", update("claude", "https://gw.example/v1", key));
  ASSERT_TRUE(answer) << answer.error();
  // The existing key stays first and env follows it. The address is stored without the /v1 that
  // was sent, while the Codex configuration keeps that suffix.
  EXPECT_EQ(read_file(settings), "{\n  \"theme\": \"dark\",\n  \"env\": {\n    \"ANTHROPIC_BASE_URL\": \"https://gw.example\",\n"
                                 "    \"ANTHROPIC_AUTH_TOKEN\": \"" + key + "\"\n  }\n}\n");
  EXPECT_EQ((*answer)["baseUrl"], "https://gw.example");
  auto list = call("backups", {{"tool", "claude"}});
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["kind"], "configure");

  // The same connection again writes nothing.
  ASSERT_TRUE(call("update_connection", update("claude", "https://gw.example", key)));
  EXPECT_EQ(backups("claude"), 1u);
}

}  // namespace
}  // namespace velkaris::app
