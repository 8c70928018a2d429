#pragma once
// The one HTTP client of the native side. Redirects are not followed unless a request asks (the shell's
// updater does, as release hosting redirects its downloads), proxies come from the environment, replies in "zstd" or "gzip" are decoded, and a request has no deadline unless it
// sets one. The client keeps no log: header values (API keys among them) go only onto the wire.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace velkaris::network {

struct BuildOptions {
  // When on, a request to any address that is not https fails before anything is sent.
  // When off, http is allowed too; no other protocol ever is.
  bool https_only = true;
  // Test harness only: trust the certificate authorities in this PEM file instead of the
  // system's. Filled by test code, never from a file, a link, a peer or the page.
  std::optional<std::filesystem::path> test_ca_file;
};

enum class Method { get, post };

struct Header {
  std::string name;
  std::string value;
};

// How long a request to a peer that answers in one go (the configuration service, a gateway's model
// list) may take to connect, how long its transfer may then stand still, and how long it may take in all
// from its start, before it fails like a lost connection. Without them a peer that accepts and never
// answers, or sends a byte now and then, would hold its caller for ever.
struct Limits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds stall{15'000};
  std::chrono::milliseconds total{30'000};
};

struct Reply;

struct Request {
  Method method = Method::get;
  std::string url;
  std::vector<Header> headers;
  std::string body;  // sent with post only; a get with a body is refused
  // Most decoded body bytes kept; one byte more aborts the transfer. Every caller sets it.
  std::size_t body_limit = 0;
  // End the transfer as soon as the reply head is in; the body is never read.
  bool head_only = false;
  std::optional<std::chrono::milliseconds> timeout;          // the whole request
  std::optional<std::chrono::milliseconds> connect_timeout;  // until the connection stands
  // Abort when no byte moves either way for this long (checked about once a second).
  std::optional<std::chrono::milliseconds> stall_timeout;
  // When set, the body is handed to this sink piece by piece as it arrives (decoded) instead of being
  // kept in Reply::body; `head` is the reply so far (status and header lines). body_limit still counts
  // the pieces. Returning false aborts the transfer, which then reads as interrupted.
  std::function<bool(const Reply& head, std::string_view piece)> body_sink;
  // Follow at most this many redirects (to the client's own protocols only: https alone for the
  // https-only form); the reply is then the first head that is no redirect. 0: none, a 3xx is the reply.
  long max_redirects = 0;
  // Send no accept-encoding header and decode nothing: the body arrives as the peer sends it, so a
  // length it announces is the length of what the sink receives.
  bool identity = false;

  // Sets connect_timeout, stall_timeout and timeout from `limits`.
  void limit(const Limits& limits) {
    connect_timeout = limits.connect;
    stall_timeout = limits.stall;
    timeout = limits.total;
  }
};

enum class BodyState {
  complete,     // the whole body is in `body` (empty for a head-only request)
  too_large,    // more than body_limit bytes, announced or counted; `body` holds no more than the limit
  interrupted,  // the stream broke after the head (reset, bad encoding, stall, deadline)
};

struct Reply {
  long status = 0;
  std::vector<Header> headers;  // the final reply's header lines in order, values without surrounding blanks
  std::string body;  // empty when the request had a body sink
  BodyState body_state = BodyState::complete;

  // The value of the first header called `name` (ASCII letters compared without case), or nothing.
  // The view lives as long as this reply.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Why a request got no reply head, for callers that tell an attack or a refused address from an outage.
enum class Failure {
  unreachable,            // anything else: no connection, a name that does not resolve, a deadline, a reset
  protocol,               // an address of a protocol the client does not use (a redirect to http or file:)
  too_many_redirects,     // more redirects than the request follows
  untrusted_certificate,  // the peer's certificate does not lead to a trusted authority (or is invalid)
  wrong_host,             // a trusted certificate, but for another host
};

// Settings only: every request gets its own transfer, so any number of threads may share one client.
class Client {
 public:
  // Sends the request and reads the reply head and, unless head_only, the body within its limit.
  // Fails (before a reply head arrived: refused address, connection, TLS, deadline) with a short
  // technical reason; callers answer the user with their own message, never with this text.
  // Every status, 3xx included, is a reply. On failure `failure` (when given) says which kind it was.
  Result<Reply> send(const Request& request, Failure* failure = nullptr) const;

 private:
  friend Result<Client> build_client(const BuildOptions& options);
  explicit Client(BuildOptions options) : options_(std::move(options)) {}

  BuildOptions options_;
};

// The client in the form asked for, or "无法初始化安全网络请求。" when the TLS layer or the
// transfer library cannot be set up. Any thread may call these.
Result<Client> build_client(bool https_only);
Result<Client> build_client(const BuildOptions& options);

}  // namespace velkaris::network
