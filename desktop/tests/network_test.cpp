/*
 * Runs the HTTP client, the bounded JSON reader, the model list reducer and the catalog fetch
 * against peers living in the same process. A test hands `Peer` a table of canned replies, sends a
 * request through a client or through `catalog`, then checks both the outcome and what the peer
 * recorded. Server threads fill that record while the test thread reads it, so it sits behind a
 * mutex, whereas the reply table stays fixed once the peer is built. Replies that stall hold a
 * server thread until the peer's destructor raises the stop flag, which has to happen before the
 * server is torn down. The catalog fixture derives from the client fixture and so inherits its
 * cleared proxy variables.
 */
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/json.hpp"
#include "network/bounded_json.hpp"
#include "network/catalog.hpp"
#include "network/client.hpp"
#include "support/loopback.hpp"
#include "support/authority.hpp"
#include "support/support.hpp"

namespace velkaris::network {
namespace {

using json::Json;
using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

// ---- canned peers ----------------------------------------------------------------------------

enum class Delivery {
  whole,        // body with its length
  chunked,      // body in chunks, no length
  cut_short,    // announces `announced` bytes, sends the body, then closes the connection
  stall,        // announces `announced` bytes, sends the body, then goes quiet until the peer stops
  stall_head,   // sends nothing at all until the peer stops
};

// One reply of a `Peer`. `announced` is read only for `cut_short` and `stall`, and has to exceed
// the size of `body` there: with 4 bytes of body and 100 announced, the client is left waiting for
// 96 more.
struct Canned {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  Delivery delivery = Delivery::whole;
  std::size_t announced = 0;
};

// A request as the server parsed it. `path` excludes the query, which is found in `params`:
// "/v1/resolve?a=1" is recorded as path "/v1/resolve" with parameter a = "1".
struct Seen {
  std::string method, path, body;
  httplib::Headers headers;
  httplib::Params params;
};

// The first value of `name`, or "<absent>".
template <class Map>
std::string value_of(const Map& map, const std::string& name) {
  // The marker keeps a missing header or parameter apart from one that was sent empty.
  const auto found = map.find(name);
  return found == map.end() ? "<absent>" : found->second;
}

// An in-process HTTP (or, given a TLS server, HTTPS) peer on 127.0.0.1 with an ephemeral port,
// answering every path from its table of canned replies and recording what it was sent.
// The content type is one the server library does not compress on its own, so bytes go out as given.
class Peer {
 public:
  // The server is started in the constructor's body, not in the initializer list, because
  // `stopping_`, `mutex_` and `seen_` are declared after `peer_`. By the time the body runs they
  // all exist, so a request arriving at once finds them ready. The handler captures `this`, so the
  // object must stay where it was built.
  explicit Peer(std::map<std::string, Canned> routes, std::unique_ptr<httplib::Server> server = nullptr)
      : routes_(std::move(routes)) {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
      answer(request, response);
    };
    peer_.emplace(handler, std::move(server), handler);
  }

  // The flag goes up first, since a handler sitting in `wait_for_stop` would otherwise never
  // return. The explicit reset matters too: left to member destruction, `seen_` and `mutex_` would
  // go before `peer_`, while handlers could still be using them.
  ~Peer() {
    stopping_ = true;
    peer_.reset();
  }

  std::string url(std::string_view path = "") const { return peer_->url(path); }

  int port() const { return peer_->port(); }

  // Returns a copy taken under the lock, so a test can inspect it while handlers go on appending.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // Compares the path without its query, and counts requests that had no route as well, because
  // `answer` records before it looks up the reply.
  std::size_t hits(std::string_view path) const {
    std::size_t count = 0;
    for (const Seen& s : seen()) count += s.path == path;
    return count;
  }

 private:
  // Polls every 10 ms, so a held handler returns shortly after the destructor sets the flag.
  void wait_for_stop() const {
    while (!stopping_) std::this_thread::sleep_for(10ms);
  }

  // Runs on the server's threads, possibly several at once. It records the request, finds the
  // reply by exact path and sets up its delivery. The streamed forms only install a provider here,
  // which the server calls after this function has returned.
  void answer(const httplib::Request& request, httplib::Response& response) {
    {
      // The lock covers just the recording. Held for the whole function, it would make a stalled
      // reply block `seen()` and all other requests.
      std::lock_guard lock(mutex_);
      seen_.push_back({request.method, request.path, request.body, request.headers, request.params});
    }
    const auto route = routes_.find(request.path);
    if (route == routes_.end()) {
      response.status = 404;
      return;
    }
    const Canned& canned = route->second;
    response.status = canned.status;
    for (const auto& [name, value] : canned.headers) response.set_header(name, value);
    const std::string type = "application/json; charset=utf-8";
    // Refers to a string inside `routes_`, not to a local copy. That is what lets the providers
    // below capture it by reference and still read it after this function has returned.
    const std::string& body = canned.body;
    switch (canned.delivery) {
      case Delivery::whole:
        response.set_content(body, type);
        break;
      case Delivery::chunked:
        // Called repeatedly with the offset reached so far, sending at most 16384 bytes each time.
        // A body of 40000 bytes goes out as 16384, 16384 and 7232, and the next call, at offset
        // 40000, ends the reply.
        response.set_chunked_content_provider(type, [&body](std::size_t offset, httplib::DataSink& sink) {
          if (offset < body.size()) {
            sink.write(body.data() + offset, std::min<std::size_t>(16384, body.size() - offset));
          } else {
            sink.done();
          }
          return true;
        });
        break;
      case Delivery::cut_short:
      case Delivery::stall: {
        // Captured by value below, because this local is gone when the provider runs.
        const bool stall = canned.delivery == Delivery::stall;
        response.set_content_provider(canned.announced, type,
                                      [this, &body, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                        // The first call sends the whole body; the next arrives
                                        // with the offset at its end and returns false, which
                                        // makes the server give up the reply short of the
                                        // announced length. For a stall that return is delayed
                                        // until the peer stops. An empty body goes straight to
                                        // this second step, so the client sees the head alone.
                                        if (offset < body.size()) {
                                          return sink.write(body.data() + offset, body.size() - offset);
                                        }
                                        if (stall) wait_for_stop();
                                        return false;
                                      });
        break;
      }
      case Delivery::stall_head:
        // Blocking inside the handler itself keeps even the status line from being sent.
        wait_for_stop();
        break;
    }
  }

  // Not modified after construction, which is why handler threads read it without the lock.
  std::map<std::string, Canned> routes_;
  std::optional<testing::Loopback> peer_;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

using testing::TestAuthority;

// ---- compressed bodies -----------------------------------------------------------------------

// `repeat` copies of `data`, gzip-compressed.
std::string gzip(std::string_view data, std::size_t repeat = 1) {
  z_stream stream{};
  // Window bits of 15 ask for the largest window, and the added 16 selects a gzip wrapper instead
  // of a zlib one.
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out;
  char buffer[65536];
  // Drains the compressor through the fixed buffer. A completely filled buffer means more output
  // may be pending, so the loop runs again; space left over means this step is finished.
  auto pump = [&](int flush) {
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  };
  for (std::size_t i = 0; i < repeat; ++i) {
    // The cast is needed because zlib declares its input pointer non-const; deflate only reads
    // from it. Feeding the same data again for each repeat builds one continuous stream without
    // ever holding the expanded text in memory.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    pump(Z_NO_FLUSH);
  }
  // Writes out what the compressor still holds, then the gzip trailer. Without it the stream would
  // be incomplete.
  pump(Z_FINISH);
  deflateEnd(&stream);
  return out;
}

std::string zstd(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  // The result is either the compressed size or an error code in the same integer type, so it is
  // checked before the worst-case buffer is trimmed to it.
  const std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(size);
  return out;
}

// The failure message, or "" on success.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "" : result.error();
}

// A JSON text of exactly `size` bytes: a string of "x".
std::string json_of_size(std::size_t size) { return "\"" + std::string(size - 2, 'x') + "\""; }

// `depth` arrays inside one another: nested(3) is "[[[]]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// ---- the client --------------------------------------------------------------------------------

class ClientTest : public ::testing::Test {
 protected:
  // No proxy from the machine's environment may stand between the tests and their peers.
  ScopedEnv no_http_proxy{"http_proxy", std::nullopt};
  ScopedEnv no_https_proxy{"https_proxy", std::nullopt};
  ScopedEnv no_https_proxy_upper{"HTTPS_PROXY", std::nullopt};
  ScopedEnv no_all_proxy{"all_proxy", std::nullopt};
  ScopedEnv no_all_proxy_upper{"ALL_PROXY", std::nullopt};
  // A `no_proxy` left over from the machine could exempt the host used by the proxy test, which
  // would then miss its proxy.
  ScopedEnv no_no_proxy{"no_proxy", std::nullopt};
  ScopedEnv no_no_proxy_upper{"NO_PROXY", std::nullopt};

  // Builds a new client on each call, one that also accepts plain http, as most peers here speak
  // it. The result is dereferenced unchecked, so building has to succeed.
  static Client plain() { return *build_client(false); }

  // For requests that must get a reply, whatever its status. A failure is reported with its
  // message and an empty reply is returned, so the caller can carry on. `error()` is evaluated
  // only when the expectation fails, as gtest skips the streamed part otherwise. Tests that expect
  // a refusal call `client.send` directly.
  static Reply send(const Client& client, Request request) {
    Result<Reply> reply = client.send(request);
    EXPECT_TRUE(reply.has_value()) << reply.error();
    return reply.value_or(Reply{});
  }

  static Request get(std::string url, std::size_t limit = 4096) {
    return Request{.url = std::move(url), .body_limit = limit};
  }
};

// Both peers offer the same route and both clients trust the same test authority, so the two
// rounds differ only in `https_only`.
TEST_F(ClientTest, BothFormsReachHttpsAndOnlyTheUnrestrictedOneReachesHttp) {
  TempDir dir;
  TestAuthority authority(dir.path());
  const std::map<std::string, Canned> routes{{"/ok", {.body = R"({"ok":true})"}}};
  Peer http(routes);
  Peer https(routes, authority.tls_server());

  for (bool https_only : {false, true}) {
    SCOPED_TRACE(https_only);
    Result<Client> client = build_client({.https_only = https_only, .test_ca_file = authority.file});
    ASSERT_TRUE(client.has_value());
    Reply secure = send(*client, get(https.url("/ok")));
    EXPECT_EQ(secure.status, 200);
    EXPECT_TRUE(json::equal(*bounded_json(secure), Json{{"ok", true}}));

    Result<Reply> clear = client->send(get(http.url("/ok")));
    // With `https_only` false the clear reply must arrive; with true the same request must fail.
    EXPECT_EQ(clear.has_value(), !https_only);
  }
  // The refused request never left the client: the one http hit is the unrestricted client's.
  EXPECT_EQ(http.hits("/ok"), 1u);

  // Without the test authority the peer's certificate is not trusted.
  EXPECT_FALSE(build_client(true)->send(get(https.url("/ok"))).has_value());
}

// A missing authority file has to fail the build itself, not surface later as a failed request.
TEST_F(ClientTest, RefusesToBuildWithAMissingAuthorityFile) {
  TempDir dir;
  Result<Client> client = build_client({.https_only = true, .test_ca_file = dir / "absent.pem"});
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error(), "无法初始化安全网络请求。");
}

TEST_F(ClientTest, SendsTheRequestAsGiven) {
  Peer peer({{"/v1/resolve", {.body = "{}"}}});
  Reply reply = send(plain(), {.method = Method::post,
                               .url = peer.url("/v1/resolve?a=1"),
                               .headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}},
                               .body = R"({"clientVersion":"0.2.4"})",
                               .body_limit = 64});
  EXPECT_EQ(reply.status, 200);
  const std::vector<Seen> seen = peer.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, R"({"clientVersion":"0.2.4"})");
  EXPECT_EQ(value_of(seen[0].params, "a"), "1");
  EXPECT_EQ(value_of(seen[0].headers, "Accept"), "application/json");
  EXPECT_EQ(value_of(seen[0].headers, "Content-Type"), "application/json");
  // The request did not name this header: the client adds it, offering the two encodings that the
  // decoding test covers.
  EXPECT_EQ(value_of(seen[0].headers, "Accept-Encoding"), "zstd,gzip");
}

TEST_F(ClientTest, RefusesMalformedRequestsBeforeSending) {
  Peer peer({{"/x", {.body = "{}"}}});
  // Each entry breaks a single rule: a line break in a header value, which would otherwise start a
  // second header; a space in a header name; an empty name; a body on a GET; a scheme other than
  // http or https.
  const std::vector<Request> requests{
      {.url = peer.url("/x"), .headers = {{"X-Injected", "a\r\nHost: elsewhere"}}, .body_limit = 64},
      {.url = peer.url("/x"), .headers = {{"Bad Name", "v"}}, .body_limit = 64},
      {.url = peer.url("/x"), .headers = {{"", "v"}}, .body_limit = 64},
      {.method = Method::get, .url = peer.url("/x"), .body = "body", .body_limit = 64},
      {.url = "file:///etc/passwd", .body_limit = 64},
  };
  for (const Request& request : requests) EXPECT_FALSE(plain().send(request).has_value()) << request.url;
  // The peer's empty record shows that the refusals came from the client, before anything was
  // sent.
  EXPECT_TRUE(peer.seen().empty());
}

TEST_F(ClientTest, HandsEveryStatusBackAndNeverFollowsRedirects) {
  Peer peer({
      {"/moved", {.status = 302, .body = "{}", .headers = {{"Location", "/target"}}}},
      {"/denied", {.status = 401, .body = R"({"error":"key"})"}},
      {"/broken", {.status = 500, .body = "oops"}},
      {"/target", {.body = "{}"}},
  });
  // An error status still counts as a reply, so `send` must succeed for all of these. "/missing"
  // has no route and gets the 404 that `Peer` gives by itself.
  const struct {
    const char* path;
    long status;
  } cases[] = {{"/moved", 302}, {"/denied", 401}, {"/broken", 500}, {"/missing", 404}};
  for (const auto& c : cases) {
    Reply reply = send(plain(), get(peer.url(c.path)));
    EXPECT_EQ(reply.status, c.status) << c.path;
  }
  Reply moved = send(plain(), get(peer.url("/moved")));
  // Sent as "Location" and asked for in lower case: header lookup ignores case.
  EXPECT_EQ(moved.header("location"), "/target");
  EXPECT_EQ(peer.hits("/target"), 0u);
  EXPECT_EQ(send(plain(), get(peer.url("/denied"))).body, R"({"error":"key"})");
}

TEST_F(ClientTest, DecodesGzipAndZstdReplies) {
  const std::string text = R"({"models":[{"slug":"gpt-5"}],"note":"压缩"})";
  Peer peer({
      {"/gzip", {.body = gzip(text), .headers = {{"Content-Encoding", "gzip"}}}},
      {"/zstd", {.body = zstd(text), .headers = {{"Content-Encoding", "zstd"}}}},
      {"/broken", {.body = "not gzip at all", .headers = {{"Content-Encoding", "gzip"}}}},
  });
  for (const char* path : {"/gzip", "/zstd"}) {
    Reply reply = send(plain(), get(peer.url(path)));
    EXPECT_EQ(reply.body, text) << path;
    EXPECT_TRUE(json::equal(*bounded_json(reply), *json::parse(text)));
  }
  // A body that cannot be decoded does not fail `send`, because the head did arrive. It shows up
  // in `bounded_json`, with the same message as a connection that broke off.
  EXPECT_EQ(bounded_json(send(plain(), get(peer.url("/broken")))).error(), "网络响应中断。");
}

TEST_F(ClientTest, LimitCountsDecodedBytesAndAcceptsExactlyTheLimit) {
  // 1000 bytes are two quotes around 998 "x". A run like that compresses to far less than the
  // limit, so "/over-gzip" and "/over-zstd" are refused only if the decoded bytes are counted.
  constexpr std::size_t limit = 1000;
  const std::string exact = json_of_size(limit);
  const std::string over = json_of_size(limit + 1);
  Peer peer({
      {"/exact", {.body = exact}},
      {"/over", {.body = over}},
      {"/exact-chunked", {.body = exact, .delivery = Delivery::chunked}},
      {"/over-chunked", {.body = over, .delivery = Delivery::chunked}},
      {"/exact-gzip", {.body = gzip(exact), .headers = {{"Content-Encoding", "gzip"}}}},
      {"/over-gzip", {.body = gzip(over), .headers = {{"Content-Encoding", "gzip"}}}},
      {"/over-zstd", {.body = zstd(over), .headers = {{"Content-Encoding", "zstd"}}}},
      // Announces one byte too many and then sends nothing: refused from the length alone.
      {"/announced", {.delivery = Delivery::stall, .announced = limit + 1}},
  });
  const struct {
    const char* path;
    bool accepted;
  } cases[] = {{"/exact", true},           {"/over", false},      {"/exact-chunked", true},
               {"/over-chunked", false},   {"/exact-gzip", true}, {"/over-gzip", false},
               {"/over-zstd", false},      {"/announced", false}};
  for (const auto& c : cases) {
    Request request = get(peer.url(c.path), limit);
    // A client that waited for the body of "/announced" would run into this timeout and report an
    // interruption, not an oversized reply.
    request.stall_timeout = 5s;
    Reply reply = send(plain(), request);
    Result<Json> value = bounded_json(reply);
    if (c.accepted) {
      // The parsed value has lost its two quotes, hence 998 characters for a limit of 1000.
      EXPECT_EQ(value.value_or(Json()), Json(std::string(limit - 2, 'x'))) << c.path;
    } else {
      EXPECT_EQ(error_of(value), "响应内容过大。") << c.path;
      // Even a refused reply must not hold more than the limit.
      EXPECT_LE(reply.body.size(), limit);
    }
  }
}

TEST_F(ClientTest, StopsADecompressionBombAtTheLimit) {
  // 64 MiB of zeros in about 64 KiB, followed by a stall: only a reader that stops counting at
  // the limit answers before the peer goes away.
  const std::string zeros(1 << 20, '0');
  // 64 copies of 1 MiB, compressed as a single stream. The peer announces one byte more than this
  // and never sends it, so the transfer cannot complete.
  const std::string bomb = gzip(zeros, 64);
  Peer peer({{"/bomb",
              {.body = bomb,
               .headers = {{"Content-Encoding", "gzip"}},
               .delivery = Delivery::stall,
               .announced = bomb.size() + 1}}});
  Request request = get(peer.url("/bomb"), model_list_limit);
  request.stall_timeout = 30s;
  Reply reply = send(plain(), request);
  // Tells the limit apart from the stall, which would have ended as an interrupted body.
  EXPECT_EQ(reply.body_state, BodyState::too_large);
  EXPECT_EQ(bounded_json(reply).error(), "响应内容过大。");
}

TEST_F(ClientTest, BrokenAndStalledBodiesAreInterrupted) {
  Peer peer({
      {"/cut", {.body = "[1,2", .delivery = Delivery::cut_short, .announced = 100}},
      {"/stall", {.body = "[1,2", .delivery = Delivery::stall, .announced = 100}},
      {"/quiet", {.delivery = Delivery::stall_head}},
  });
  // Both paths deliver a status and 4 of 100 announced bytes. The head is enough for `send` to
  // succeed, so the break is visible only when the body is read as JSON.
  for (const char* path : {"/cut", "/stall"}) {
    Request request = get(peer.url(path));
    request.stall_timeout = 1s;
    Reply reply = send(plain(), request);
    EXPECT_EQ(reply.status, 200) << path;
    EXPECT_EQ(error_of(bounded_json(reply)), "网络响应中断。") << path;
  }
  // Nothing at all before the deadline: no reply.
  Request quiet = get(peer.url("/quiet"));
  // This bounds the request as a whole, unlike `stall_timeout` above. As no head ever arrives,
  // `send` itself has to fail.
  quiet.timeout = 1s;
  EXPECT_FALSE(plain().send(quiet).has_value());
}

TEST_F(ClientTest, HeadOnlyRequestsNeverReadTheBody) {
  // A body of 100 bytes is announced, one is sent, and the header's value has white space around it.
  testing::RawPeer peer(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nX-Probe:  spaced\tvalue \r\n"
      "Content-Length: 100\r\n\r\n{");
  // A limit of 0 would make the announced 100 bytes too large if the body counted. The reply must
  // be `complete` with an empty body, so a head-only request skips both the limit and the wait for
  // the 99 bytes that never come.
  Request request = get(peer.url("/status"), 0);
  request.head_only = true;
  request.stall_timeout = 30s;
  Reply reply = send(plain(), request);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body_state, BodyState::complete);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  // White space around the value is trimmed, while the tab inside it is kept.
  EXPECT_EQ(reply.header("x-probe"), "spaced\tvalue");
  EXPECT_EQ(reply.header("X-Absent"), std::nullopt);
}

// Nesting is accepted to a depth of 128 and refused at 129. Text after the first value and an
// empty body are format errors, not interruptions, since those replies arrived whole. A bare
// scalar with white space around it is valid.
TEST_F(ClientTest, ReadsOnlyStrictJson) {
  Peer peer({
      {"/deep", {.body = nested(129)}},
      {"/deepest", {.body = nested(128)}},
      {"/text", {.body = "<html>gateway</html>"}},
      {"/twice", {.body = "{} {}"}},
      {"/empty", {.body = ""}},
      {"/scalar", {.body = " 42 "}},
  });
  for (const char* path : {"/deep", "/text", "/twice", "/empty"}) {
    EXPECT_EQ(error_of(bounded_json(send(plain(), get(peer.url(path))))), "响应格式无效。") << path;
  }
  EXPECT_TRUE(bounded_json(send(plain(), get(peer.url("/deepest")))).has_value());
  EXPECT_EQ(bounded_json(send(plain(), get(peer.url("/scalar")))).value_or(Json()), Json(42));
}

TEST_F(ClientTest, FailsWithoutAPeer) {
  int port = 0;
  {
    // The peer lives only inside this block. Afterwards its port is known but nobody listens
    // there, so connecting must fail.
    Peer gone({});
    port = gone.port();
  }
  EXPECT_FALSE(plain().send(get("http://127.0.0.1:" + std::to_string(port) + "/")).has_value());
}

TEST_F(ClientTest, UsesTheProxyOfTheEnvironment) {
  // A client talking to a proxy puts the full URL in the request line, so the route is keyed by
  // the whole URL instead of a path. Names under ".invalid" never resolve, so the reply can only
  // have come through the proxy.
  Peer proxy({{"http://gateway.invalid/v1/models", {.body = R"({"via":"proxy"})"}}});
  ScopedEnv use_proxy("http_proxy", proxy.url());
  Reply reply = send(plain(), get("http://gateway.invalid/v1/models"));
  EXPECT_TRUE(json::equal(*bounded_json(reply), Json{{"via", "proxy"}}));
}

TEST_F(ClientTest, OneClientServesManyThreadsAtOnce) {
  std::map<std::string, Canned> routes;
  for (int i = 0; i < 8; ++i) routes["/" + std::to_string(i)] = {.body = std::to_string(i)};
  Peer peer(routes);
  // A single const client is shared by all the threads; building one per thread would defeat the
  // test.
  const Client client = plain();
  std::atomic<int> good = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // `i` is captured by value because the loop changes it while threads run. Each thread asks for
    // its own number and checks it, so a reply handed to the wrong thread lowers the count.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 4; ++round) {
        Result<Reply> reply = client.send(get(peer.url("/" + std::to_string(i))));
        if (reply && bounded_json(*reply) == Result<Json>(Json(i))) ++good;
      }
    });
  }
  // Joining comes before the count is read and before the client and peer captured by reference go
  // out of scope.
  for (std::thread& thread : threads) thread.join();
  // 8 threads with 4 rounds each.
  EXPECT_EQ(good, 32);
}

// ---- the model list --------------------------------------------------------------------------

Json entry(std::optional<Json> slug, Json visibility = "list", Json supported = true) {
  // The defaults describe an offered entry. `std::nullopt` leaves the slug out altogether, while a
  // value of the wrong type, such as 5, is stored as it is.
  Json e = Json::object();
  if (slug) e["slug"] = std::move(*slug);
  e["visibility"] = std::move(visibility);
  e["supported_in_api"] = std::move(supported);
  return e;
}

// The cases also fix the order of the checks. A document without a `models` array is a format
// error even when it carries an error text. An `error` other than null or false, 0 included, then
// fails the list. Entries that are not offered, or are not objects, are skipped before their slug
// is looked at, so a bad slug matters only on an offered entry.
TEST(ModelList, ReducesACatalogToTheOfferedNames) {
  const struct {
    const char* name;
    Json document;
    Result<std::vector<std::string>> expected;
  } cases[] = {
      {"kept in order without repeats",
       {{"models", {entry("b-1"), entry("a-1"), entry("b-1"), entry("c.2:x/y")}}},
       std::vector<std::string>{"b-1", "a-1", "c.2:x/y"}},
      {"only listed and API-supported entries",
       {{"models",
         {entry("hidden", "hide"), entry("text-true", "list", "true"), entry("one", "list", 1), 7, "name",
          entry("kept")}}},
       std::vector<std::string>{"kept"}},
      {"nothing listed gives an empty list", {{"models", {entry("x", "none")}}}, std::vector<std::string>{}},
      {"error false and success true", {{"error", false}, {"success", true}, {"models", {entry("m")}}},
       std::vector<std::string>{"m"}},
      {"error null", {{"error", nullptr}, {"models", {entry("m")}}}, std::vector<std::string>{"m"}},
      {"error text", {{"error", "quota"}, {"models", {entry("m")}}}, fail("模型列表获取失败。")},
      {"error zero", {{"error", 0}, {"models", {entry("m")}}}, fail("模型列表获取失败。")},
      {"success false", {{"success", false}, {"models", {entry("m")}}}, fail("模型列表获取失败。")},
      {"no models", {{"data", Json::array()}}, fail("模型列表格式无效。")},
      {"models not an array", {{"models", {{"slug", "m"}}}}, fail("模型列表格式无效。")},
      {"not an object", Json::array({entry("m")}), fail("模型列表格式无效。")},
      {"format before error", {{"error", "x"}}, fail("模型列表格式无效。")},
      {"offered entry without slug", {{"models", {entry("good"), entry(std::nullopt)}}}, fail("请选择有效的模型。")},
      {"offered entry with a number slug", {{"models", {entry(5)}}}, fail("请选择有效的模型。")},
      {"offered entry with a bad slug", {{"models", {entry("-bad")}}}, fail("请选择有效的模型。")},
      {"hidden entry with a bad slug", {{"models", {entry("-bad", "hide"), entry("ok")}}},
       std::vector<std::string>{"ok"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(model_list(c.document), c.expected) << c.name;
  }
}

TEST(ModelList, AcceptsAtMost5000Entries) {
  Json document = {{"models", Json::array()}};
  for (int i = 0; i < 5000; ++i) document["models"].push_back(entry("m"));
  EXPECT_EQ(model_list(document), Result<std::vector<std::string>>(std::vector<std::string>{"m"}));
  // Entry 5001 repeats a name already present, so the result would still be one name. It is
  // refused all the same: the bound applies to entries, not to distinct names.
  document["models"].push_back(entry("m"));
  EXPECT_EQ(error_of(model_list(document)), "模型列表格式无效。");
}

// ---- the catalog from a fake gateway ---------------------------------------------------------

constexpr const char* test_key = "sk-velkaris_test-0123456789";
constexpr const char* test_version = "0.46.0";
// The general message, expected below for failures of transport, status, size and nesting alike;
// only refused keys, unusable lists and bad input have messages of their own.
constexpr const char* fetch_failed = "模型列表获取失败，请稍后重试。";

// A catalog with one offered model, padded to exactly `size` bytes when asked.
std::string catalog_text(std::size_t size = 0) {
  std::string text = R"({"models":[{"slug":"gpt-5","visibility":"list","supported_in_api":true}],"pad":")";
  // The 2 stands for the closing quote and brace added below. The fixed text is 80 bytes, so a
  // size of 100 gets 18 bytes of padding: 80 + 18 + 2 = 100. The condition keeps the unsigned
  // subtraction from wrapping; sizes up to 82 give the unpadded 82 bytes.
  if (size > text.size() + 2) text += std::string(size - text.size() - 2, 'p');
  return text + "\"}";
}

class CatalogTest : public ClientTest {
 protected:
  // Members are initialized in the order they are declared: the directory, the authority written
  // into it, then the client that trusts it. Reordering the declarations would break this. The
  // base class has cleared the proxy variables by then.
  CatalogTest() : authority(dir.path()), shared(*build_client({.https_only = true, .test_ca_file = authority.file})) {}
  TempDir dir;
  TestAuthority authority;
  Client shared;
};

TEST_F(CatalogTest, FetchesTheWholeDocumentOverHttpWithAFreshClient) {
  Peer gateway({{"/v1/models", {.body = catalog_text()}}});
  // `shared` takes only https, so a plain http gateway can be reached only through another client.
  // The key is passed with white space around it, which must be gone from the Authorization header
  // checked below.
  Result<Json> document = catalog(shared, gateway.url("/"), std::string("  ") + test_key + "\n", "0.46.0-alpha+1");
  ASSERT_TRUE(document.has_value()) << document.error();
  EXPECT_TRUE(json::equal(*document, *json::parse(catalog_text())));

  const std::vector<Seen> seen = gateway.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  // The "+" survives only if it was percent-encoded in the query; sent bare, it would be decoded
  // as a space.
  EXPECT_EQ(value_of(seen[0].params, "client_version"), "0.46.0-alpha+1");
  EXPECT_EQ(value_of(seen[0].headers, "Authorization"), std::string("Bearer ") + test_key);
  EXPECT_EQ(value_of(seen[0].headers, "Accept"), "application/json");
}

TEST_F(CatalogTest, KeepsTheDocumentsNumbersAsSent) {
  const std::string text =
      R"({"models":[{"slug":"gpt-5","visibility":"list","supported_in_api":true,"context_window":1.0E6}],"n":1e-400})";
  Peer gateway({{"/v1/models", {.body = text}}});
  Result<Json> document = catalog(shared, gateway.url(), test_key, test_version);
  ASSERT_TRUE(document.has_value()) << document.error();
  // Compared byte for byte. Read as a double, 1.0E6 would lose its spelling and 1e-400 would
  // become 0, so numbers must be kept as text. The members must keep their order as well.
  EXPECT_EQ(json::dump(*document), text);
}

TEST_F(CatalogTest, AnHttpsGatewayGoesThroughTheSharedClient) {
  Peer gateway({{"/v1/models", {.body = catalog_text()}}}, authority.tls_server());
  EXPECT_TRUE(catalog(shared, gateway.url(), test_key, test_version).has_value());
  // A shared client that does not trust the test authority fails: no other client was used.
  EXPECT_EQ(error_of(catalog(*build_client(true), gateway.url(), test_key, test_version)), fetch_failed);
}

TEST_F(CatalogTest, AnswersTheGatewaysFailuresWithItsMessages) {
  // 16 MiB of spaces once decoded, in a far smaller body.
  const std::string bomb = gzip(std::string(1 << 20, ' '), 16);
  Peer gateway({
      {"/exact/v1/models", {.body = catalog_text(model_list_limit)}},
      {"/over/v1/models", {.body = catalog_text(model_list_limit + 1)}},
      {"/bomb/v1/models", {.body = bomb, .headers = {{"Content-Encoding", "gzip"}}}},
      {"/deep/v1/models", {.body = nested(129)}},
      {"/moved/v1/models", {.status = 302, .headers = {{"Location", "/v1/models"}}}},
      {"/denied/v1/models", {.status = 401}},
      {"/forbidden/v1/models", {.status = 403}},
      {"/broken/v1/models", {.status = 500, .body = catalog_text()}},
      {"/hidden/v1/models", {.body = R"({"models":[{"slug":"m","visibility":"hide","supported_in_api":true}]})"}},
      {"/failed/v1/models", {.body = R"({"success":false,"models":[]})"}},
      {"/v1/models", {.body = catalog_text()}},
  });
  // `catalog` appends "/v1/models" to each prefix. "/broken" carries a good catalog, so its status
  // alone must fail it, and "/hidden" parses correctly but offers no model.
  const struct {
    const char* prefix;
    const char* message;  // empty: the catalog is answered
  } cases[] = {
      {"/exact", ""},
      {"/over", fetch_failed},
      {"/bomb", fetch_failed},
      {"/deep", fetch_failed},
      {"/moved", fetch_failed},
      {"/denied", "无法获取模型，请检查密钥及访问权限。"},
      {"/forbidden", "无法获取模型，请检查密钥及访问权限。"},
      {"/broken", fetch_failed},
      {"/hidden", "没有可用模型，已保留原配置。"},
      {"/failed", "模型列表获取失败。"},
  };
  for (const auto& c : cases) {
    Result<Json> document = catalog(shared, gateway.url(c.prefix), test_key, test_version);
    EXPECT_EQ(error_of(document), c.message) << c.prefix;
  }
  EXPECT_EQ(gateway.hits("/v1/models"), 0u);  // the redirect was not followed
}

TEST_F(CatalogTest, AGatewayThatStopsAnsweringIsAFailedFetch) {
  EXPECT_EQ(Limits{}.connect, 10s);  // the template request's limits
  EXPECT_EQ(Limits{}.stall, 15s);
  EXPECT_EQ(Limits{}.total, 30s);
  Peer gateway({
      {"/quiet/v1/models", {.delivery = Delivery::stall_head}},
      {"/slow/v1/models", {.body = catalog_text(), .delivery = Delivery::stall, .announced = 4096}},
  });
  // "/quiet" never sends a head. "/slow" sends a full, valid catalog but announces 4096 bytes, so
  // the fetch must fail although the JSON received is already complete.
  for (const char* prefix : {"/quiet", "/slow"}) {
    EXPECT_EQ(error_of(catalog(shared, gateway.url(prefix), test_key, test_version, Limits{1s, 1s})), fetch_failed)
        << prefix;
  }
}

// A catalog that would be good once in, sent a byte at a time: never a stall, but past the bound of the
// whole request the fetch has failed, over plain http and https alike.
TEST_F(CatalogTest, AGatewayThatTricklesIsCutOffAtTheWholeRequestsBound) {
  // The 82 bytes at 100 ms each would need about 8 seconds. Every gap is well below the 1s stall
  // limit used here, so only the 2s bound can end the fetch.
  testing::TricklePeer plain(catalog_text(), 100ms);
  testing::TricklePeer secure(catalog_text(), 100ms, authority.tls_server());
  for (const testing::TricklePeer* gateway : {&plain, &secure}) {
    EXPECT_EQ(error_of(catalog(shared, gateway->url("/v1"), test_key, test_version, Limits{5s, 1s, 2s})), fetch_failed)
        << gateway->url();
    // One request and no more: a fetch that was cut off is not tried again.
    EXPECT_EQ(gateway->requests(), 1);
  }
}

TEST_F(CatalogTest, RefusesBadInputBeforeSending) {
  Peer gateway({{"/v1/models", {.body = catalog_text()}}});
  const struct {
    std::string base, key, version, message;
  } cases[] = {
      {gateway.url(), test_key, "0.46", "请先选择 Codex 内核版本。"},
      {gateway.url(), test_key, "", "请先选择 Codex 内核版本。"},
      {"ftp://127.0.0.1/", test_key, test_version, "请输入有效的 API 地址。"},
      {gateway.url(), "not-a-key", test_version, "请提供有效的 API 密钥"},
      // The version is judged first, then the address, then the key.
      {"ftp://127.0.0.1/", "not-a-key", "0.46", "请先选择 Codex 内核版本。"},
      {"ftp://127.0.0.1/", "not-a-key", test_version, "请输入有效的 API 地址。"},
  };
  // "0.46" fails where "0.46.0" is accepted elsewhere, so a version needs all three parts.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(catalog(shared, c.base, c.key, c.version)), c.message) << c.base << " " << c.version;
  }
  EXPECT_TRUE(gateway.seen().empty());
}

}  // namespace
}  // namespace velkaris::network
