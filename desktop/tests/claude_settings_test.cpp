/*
 * Exercises the steps that turn a typed gateway address, a key and a model choice into a settings
 * document, then the request that lists a gateway's models. The first tests pass values straight
 * through endpoint, document, patch, decode_mapping, preview_document and encoded, with no server
 * involved. The listing tests hand models the address of a peer on the loopback interface and
 * check the returned list or error, and in one test also the request that arrived. Most failures
 * are matched by their exact message, so rewording one breaks these tests.
 */
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "claude/models.hpp"
#include "claude/settings.hpp"
#include "config/files.hpp"
#include "base/json.hpp"
#include "support/loopback.hpp"

namespace velkaris::claude {
namespace {

using json::Json;
using namespace std::chrono_literals;

constexpr std::string_view key_text = "sk-test-0123456789abcdef";

Json parsed(std::string_view text) { return json::parse(text).value(); }

config::Connection gateway(std::string model = "claude-main") {
  return {"https://gw.example/v1/", std::string(key_text), std::move(model)};
}

// The keys of an object, in their stored order.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The failure message, or "" on success.
template <class R>
std::string error_of(const R& result) {
  return result ? std::string() : result.error();
}

TEST(ClaudeEndpoint, DropsTheVersionPathHoweverTyped) {
  for (const char* typed : {"https://gw.example", "https://gw.example/v1", "https://gw.example/v1/",
                            " https://gw.example//// "}) {
    EXPECT_EQ(endpoint(typed).value(), "https://gw.example") << typed;
  }
  // A path before the version belongs to the gateway and stays: "/api/v1" becomes "/api", not an
  // empty path.
  EXPECT_EQ(endpoint("https://gw.example/api/v1").value(), "https://gw.example/api");
  EXPECT_EQ(endpoint("ftp://gw.example").error(), "请输入有效的 API 地址。");
}

// The Claude form is read back through endpoint wherever it is stored, so it must be its own form.
TEST(ClaudeEndpoint, IsItsOwnForm) {
  struct Case {
    std::string_view typed;
    std::string_view form;
  };
  const Case cases[] = {
      {"http:1//v1", "http://0.0.0.1"},  // a host the parser spells out, and a path "//v1"
      {"https://h/gw/v1/v1", "https://h/gw"},
      {"https://h/gw/v1", "https://h/gw"},
      {"https://h/gw/v1/v1/", "https://h/gw"},
      {"https://h/v1//v1", "https://h"},
      {"https://h//v1//", "https://h"},
      {"https://h/gw/v1x/v1", "https://h/gw/v1x"},
      {"https://h/gw/V1", "https://h/gw/V1"},  // only a lower-case "v1" is the version
      {"https://v1", "https://v1"},            // a host named v1 is no path
      {"https://v1/v1", "https://v1"},
      {"http://h:8080/v1/v1", "http://h:8080"},
      {"https://h/a b/v1", "https://h/a%20b"},
      {"https://h/gw/./v1/../v1", "https://h/gw"},
      {"https://h/gw/%2F/v1", "https://h/gw/%2F"},
      {"https://[::1]/v1/", "https://[::1]"},
  };
  for (const Case& c : cases) {
    const auto once = endpoint(c.typed);
    // Stops the test on a refusal, because the next line dereferences the result.
    ASSERT_TRUE(once) << c.typed;
    EXPECT_EQ(*once, c.form) << c.typed;
    const auto twice = endpoint(*once);
    ASSERT_TRUE(twice) << *once;
    EXPECT_EQ(*twice, *once) << c.typed;
  }
}

TEST(ClaudeDocument, ReadsObjectsAndRefusesEverythingElse) {
  // No content at all counts as an empty document, whereas an empty or blank string is refused
  // below as invalid JSON.
  EXPECT_EQ(document(std::nullopt).value(), Json::object());
  EXPECT_EQ(document(std::string(" {\"a\": 1}\n")).value(), parsed(R"({"a":1})"));
  struct Case {
    std::string bytes;
    std::string_view message;
  };
  const std::string not_json = "配置不是有效的 JSON，未修改任何配置。";
  const std::string not_object = "settings.json 和 env 必须是 JSON 对象。";
  // The parser is strict: comments, trailing commas, a byte order mark and duplicate keys are all
  // syntax failures. The second message is for text that parses but has the wrong shape. An "env"
  // of null is refused too, although a document without "env" is accepted.
  const std::vector<Case> cases = {
      {"", not_json},
      {"  \n\t", not_json},
      {"{\"a\": 1} // trailing comment", not_json},
      {"{\n  // a comment\n  \"a\": 1\n}", not_json},
      {"{\"a\": 1,}", not_json},
      {"\xEF\xBB\xBF{}", not_json},
      {"{\"a\": 1, \"a\": 2}", not_json},
      {"[]", not_object},
      {"\"text\"", not_object},
      {"{\"env\": null}", not_object},
      {"{\"env\": []}", not_object},
  };
  for (const Case& c : cases) EXPECT_EQ(document(c.bytes).error(), c.message) << c.bytes;
}

TEST(ClaudePatch, EmptyDocumentGetsTheSixKeysInOrder) {
  // The empty mapping names no tier, so all three tier keys take the connection's model.
  const Json doc = patch(document(std::nullopt).value(), gateway(), {}).value();
  EXPECT_EQ(keys_of(doc), std::vector<std::string>{"env"});
  EXPECT_EQ(keys_of(doc["env"]),
            (std::vector<std::string>{"ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_MODEL",
                                      "ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL",
                                      "ANTHROPIC_DEFAULT_HAIKU_MODEL"}));
  EXPECT_EQ(doc["env"]["ANTHROPIC_BASE_URL"], "https://gw.example");
  EXPECT_EQ(doc["env"]["ANTHROPIC_AUTH_TOKEN"], key_text);
  for (const char* tier : {"ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL",
                           "ANTHROPIC_DEFAULT_HAIKU_MODEL"}) {
    EXPECT_EQ(doc["env"][tier], "claude-main") << tier;
  }
}

TEST(ClaudePatch, KeepsForeignKeysInPlaceAndReplacesManagedValuesWhereTheyStand) {
  // ANTHROPIC_MODEL holds a number and stands between two foreign keys. Its value must be replaced
  // without moving it, while the managed keys not yet present are appended after "A" in their
  // usual order.
  const Json before = parsed(R"({"z": 1, "permissions": {"allow": ["x"]},
      "env": {"B": "b", "ANTHROPIC_MODEL": 42, "A": "a"}, "after": true})");
  // Mapping lists opus, sonnet, haiku. The nullopt in the middle makes sonnet fall back to
  // "claude-main".
  const Json doc = patch(before, gateway(), Mapping{"big", std::nullopt, "small"}).value();
  EXPECT_EQ(keys_of(doc), (std::vector<std::string>{"z", "permissions", "env", "after"}));
  EXPECT_EQ(doc["permissions"], before["permissions"]);
  EXPECT_EQ(keys_of(doc["env"]),
            (std::vector<std::string>{"B", "ANTHROPIC_MODEL", "A", "ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN",
                                      "ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL",
                                      "ANTHROPIC_DEFAULT_HAIKU_MODEL"}));
  EXPECT_EQ(doc["env"]["ANTHROPIC_MODEL"], "claude-main");
  EXPECT_EQ(doc["env"]["ANTHROPIC_DEFAULT_OPUS_MODEL"], "big");
  EXPECT_EQ(doc["env"]["ANTHROPIC_DEFAULT_SONNET_MODEL"], "claude-main");
  EXPECT_EQ(doc["env"]["ANTHROPIC_DEFAULT_HAIKU_MODEL"], "small");
}

TEST(ClaudePatch, RefusesInvalidAddressesAndModels) {
  EXPECT_EQ(patch(Json::object(), {"not a url", std::string(key_text), "m"}, {}).error(), "请输入有效的 API 地址。");
  EXPECT_EQ(patch(Json::object(), gateway("bad model"), {}).error(), "请选择有效的模型。");
  // An empty string is a chosen but invalid model. Only nullopt asks for the fallback.
  EXPECT_EQ(patch(Json::object(), gateway(), Mapping{std::string(), std::nullopt, std::nullopt}).error(),
            "请选择有效的模型。");
}

TEST(ClaudeMapping, DecodesObjectsArraysAndNull) {
  EXPECT_EQ(decode_mapping(nullptr).value(), Mapping{});
  // The keys may come in any order, and a null tier and an absent one both decode to nullopt.
  EXPECT_EQ(decode_mapping(parsed(R"({"sonnet": null, "opus": "o"})")).value(), (Mapping{"o", std::nullopt, std::nullopt}));
  // An array is read by position and needs all three entries, so the two-entry array below is
  // refused.
  EXPECT_EQ(decode_mapping(parsed(R"(["o", null, "h"])")).value(), (Mapping{"o", std::nullopt, "h"}));
  EXPECT_EQ(decode_mapping(parsed(R"({"opus": "o", "fast": "f"})")).error(),
            "unknown field `fast`, expected one of `opus`, `sonnet`, `haiku`");
  for (const char* bad : {R"({"opus": 1})", R"(["o", null])", R"("opus")"}) {
    const auto decoded = decode_mapping(parsed(bad));
    ASSERT_FALSE(decoded) << bad;
  }
  EXPECT_NE(decode_mapping(parsed(R"(["o", null])")).error().find("struct Mapping"), std::string::npos);
}

TEST(ClaudePreview, ShowsValidManagedEntriesAndHidesTheToken) {
  // The preview follows a fixed order, not the order stored here. Values that fail validation,
  // such as "bad name" and 3, are left out. The token's value is not looked at: its key is
  // present, though null, so the placeholder appears.
  const Json doc = parsed(R"({"other": 1, "env": {"X": "y", "ANTHROPIC_AUTH_TOKEN": null,
      "ANTHROPIC_MODEL": "m1", "ANTHROPIC_BASE_URL": "https://gw.example/v1",
      "ANTHROPIC_DEFAULT_OPUS_MODEL": "bad name", "ANTHROPIC_DEFAULT_HAIKU_MODEL": 3,
      "ANTHROPIC_DEFAULT_SONNET_MODEL": "s1"}})");
  EXPECT_EQ(json::dump(preview_document(doc)),
            R"({"env":{"ANTHROPIC_BASE_URL":"https://gw.example","ANTHROPIC_MODEL":"m1",)"
            R"("ANTHROPIC_DEFAULT_SONNET_MODEL":"s1","ANTHROPIC_AUTH_TOKEN":"（已隐藏）"}})");
  // Without a token key there is no placeholder, and the refused address is dropped, which leaves
  // "env" empty.
  const Json no_token = parsed(R"({"env": {"ANTHROPIC_BASE_URL": "ftp://gw.example"}})");
  EXPECT_EQ(json::dump(preview_document(no_token)), R"({"env":{}})");
  EXPECT_EQ(json::dump(preview_document(Json::array())), R"({"env":{}})");
}

TEST(ClaudeEncoded, WritesPrettyTextWithinTheSizeLimit) {
  EXPECT_EQ(encoded(parsed(R"({"a": {}, "b": [], "名": "值"})")).value(),
            "{\n  \"a\": {},\n  \"b\": [],\n  \"名\": \"值\"\n}\n");
  // The text that makes {"k": "…"} exactly as long as the limit, final line feed included.
  const std::size_t frame = encoded(Json{{"k", ""}}).value().size();
  // Each "x" adds exactly one byte, so the text is frame + (max_file_size - frame) bytes long. The
  // limit is inclusive: this length passes and one more byte is refused.
  const std::string fits(config::max_file_size - frame, 'x');
  EXPECT_EQ(encoded(Json{{"k", fits}}).value().size(), config::max_file_size);
  EXPECT_EQ(encoded(Json{{"k", fits + "x"}}).error(), "生成的配置超过 2 MB，已保留原文件。");
}

// ---- model listing against a loopback gateway ----------------------------------------------

struct Canned {
  int status = 200;
  std::string body;
};

// An HTTP gateway on 127.0.0.1 that answers every GET with one canned reply and records the requests.
class Gateway {
 public:
  explicit Gateway(Canned canned) : canned_(std::move(canned)) {
    // Started in the constructor body because the handler uses mutex_ and seen_, which are
    // declared after peer_ and would not exist yet in the initializer list.
    peer_.emplace([this](const httplib::Request& request, httplib::Response& response) {
      {
        // The handler runs on a server thread while the test reads from its own, so the list is
        // touched only under the lock.
        std::lock_guard lock(mutex_);
        seen_.push_back(request);
      }
      response.status = canned_.status;
      if (canned_.status == 302) response.set_header("Location", "/elsewhere");
      response.set_content(canned_.body, "application/json");
    });
  }
  // Members are destroyed in reverse order, which would take seen_ and mutex_ away before the peer
  // whose handler uses them. Resetting the peer first avoids that.
  ~Gateway() { peer_.reset(); }
  std::string url(std::string_view path = "") const {
    return peer_->url(path);
  }
  std::vector<httplib::Request> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  Canned canned_;
  std::optional<testing::Loopback> peer_;
  mutable std::mutex mutex_;
  std::vector<httplib::Request> seen_;
};

// For a count of 2 this gives {"data":[{"id":"m-0"},{"id":"m-1"}]}. The ids differ so that
// dropping duplicates cannot change the count.
std::string model_list(std::size_t count) {
  Json data = Json::array();
  for (std::size_t i = 0; i < count; ++i) data.push_back(Json{{"id", "m-" + std::to_string(i)}});
  return json::dump(Json{{"data", data}});
}

TEST(ClaudeModels, ListsDistinctIdsInReplyOrderWithTheGatewayHeaders) {
  // The second "b" must be dropped, and "has_more" must not cause another request: exactly one is
  // expected below.
  Gateway peer({200, R"({"data": [{"id": "b", "x": 1}, {"id": "a"}, {"id": "b"}], "has_more": true})"});
  // The padded key must arrive trimmed, and the "/v1/" in the address must not be doubled in the
  // request path.
  const auto listed = models(peer.url("/v1/"), "  " + std::string(key_text) + " ");
  EXPECT_EQ(listed.value(), (std::vector<std::string>{"b", "a"}));
  const auto seen = peer.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/models");
  EXPECT_EQ(seen[0].get_header_value("x-api-key"), key_text);
  EXPECT_EQ(seen[0].get_header_value("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(seen[0].has_header("Authorization"));
}

TEST(ClaudeModels, JudgesStatusShapeAndEntries) {
  struct Case {
    Canned reply;
    std::string error;  // empty: a list of `count` models
    std::size_t count = 0;
  };
  // 5000 entries is the last accepted size. One bad entry fails the whole list instead of being
  // skipped. The 401 and 302 replies carry a valid listing, which shows that the status decides
  // before the body does.
  const std::vector<Case> cases = {
      {{200, R"({"data": []})"}, "", 0},
      {{200, model_list(5000)}, "", 5000},
      {{200, model_list(5001)}, "模型列表格式无效。"},
      {{200, R"({"models": []})"}, "模型列表格式无效。"},
      {{200, R"([{"id": "a"}])"}, "模型列表格式无效。"},
      {{200, R"({"data": [{"id": "a"}, {"id": "with space"}]})"}, "请选择有效的模型。"},
      {{200, R"({"data": [{"id": 7}]})"}, "请选择有效的模型。"},
      {{200, R"({"data": ["a"]})"}, "请选择有效的模型。"},
      {{200, "not json"}, "响应格式无效。"},
      {{401, R"({"data": []})"}, "无法获取模型，请检查密钥及访问权限。"},
      {{302, R"({"data": []})"}, "无法获取模型，请检查密钥及访问权限。"},
  };
  for (const Case& c : cases) {
    Gateway peer(c.reply);
    const auto listed = models(peer.url(), key_text);
    if (c.error.empty()) {
      ASSERT_TRUE(listed) << listed.error();
      EXPECT_EQ(listed->size(), c.count);
    } else {
      // The body is cut to 60 characters because the 5001-entry listing would flood the failure
      // output.
      EXPECT_EQ(error_of(listed), c.error) << c.reply.body.substr(0, 60);
    }
  }
}

TEST(ClaudeModels, ChecksTheAddressBeforeTheKeyAndReportsTransportFailures) {
  // Both arguments are invalid, so the message shows which check runs first.
  EXPECT_EQ(models("nowhere", "bad").error(), "请输入有效的 API 地址。");
  EXPECT_EQ(models("http://127.0.0.1:1", "bad").error(), "请提供有效的 API 密钥");
  std::string closed;
  {
    // The gateway ends with this block, so the saved address points to a port where it no longer
    // listens.
    Gateway gone({200, "{}"});
    closed = gone.url();
  }
  EXPECT_EQ(models(closed, key_text).error(), "模型列表获取失败，请稍后重试。");
  // A gateway that takes the connection and never answers.
  testing::SilentPeer silent;
  // The short limits bound how long this case waits for the silent peer.
  EXPECT_EQ(models(silent.url(), key_text, {}, network::Limits{1s, 1s}).error(), "模型列表获取失败，请稍后重试。");
  // One that sends a good listing a byte at a time: past the bound of the whole request its reply broke off.
  testing::TricklePeer trickling(R"({"data":[{"id":"claude-sonnet-4-5"},{"id":"claude-opus-4-1"}]})", 100ms);
  // The listing is 62 bytes long, so at 100 ms a byte it needs about 6 s and passes the 2 s bound.
  // The gaps between bytes stay well below the 1 s limit, so waiting for the next byte is not what
  // ends the request.
  EXPECT_EQ(models(trickling.url(), key_text, {}, network::Limits{5s, 1s, 2s}).error(), "网络响应中断。");
}

}  // namespace
}  // namespace velkaris::claude
