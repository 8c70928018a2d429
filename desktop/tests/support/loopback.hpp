#pragma once
// The one loopback peer of the suites: a cpp-httplib server (plain, or TLS from a TestAuthority) on
// 127.0.0.1 with an ephemeral port, answering every GET with the test's handler (and every POST with
// `post`, when given), on its own thread for the object's lifetime. A suite's own peer is this one with
// its handlers.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

namespace velkaris::testing {

class Loopback {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit Loopback(Handler handler, std::unique_ptr<httplib::Server> server = nullptr, Handler post = nullptr)
      : server_(server ? std::move(server) : std::make_unique<httplib::Server>()),
        tls_(dynamic_cast<httplib::SSLServer*>(server_.get()) != nullptr) {
    if (handler) server_->Get(".*", std::move(handler));
    if (post) server_->Post(".*", std::move(post));
    port_ = server_->bind_to_any_port("127.0.0.1");
    EXPECT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Loopback() {
    server_->stop();
    thread_.join();
  }
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  // "http[s]://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path = "") const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_;
  int port_ = 0;
  std::thread thread_;
};

// A peer on 127.0.0.1 (plain, or TLS given a server) answering every request, GET or POST, with status 200
// and `body`, its length announced, sent one byte every `every`: the transfer never stands still long
// enough for a stall limit, so only a bound on the whole request ends it before the body is in.
class TricklePeer {
 public:
  TricklePeer(std::string body, std::chrono::milliseconds every, std::unique_ptr<httplib::Server> server = nullptr)
      : body_(std::move(body)), every_(every) {
    const Loopback::Handler answer = [this](const httplib::Request&, httplib::Response& response) {
      ++requests_;
      // A type the server library never compresses on its own, so the bytes go out one by one as given.
      response.set_content_provider(body_.size(), "application/json; charset=utf-8",
                                    [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      std::this_thread::sleep_for(every_);
                                      return !stopping_ && sink.write(body_.data() + offset, 1);
                                    });
    };
    peer_.emplace(answer, std::move(server), answer);
  }
  ~TricklePeer() {
    stopping_ = true;
    peer_.reset();
  }
  TricklePeer(const TricklePeer&) = delete;
  TricklePeer& operator=(const TricklePeer&) = delete;

  std::string url(std::string_view path = "") const { return peer_->url(path); }
  int requests() const { return requests_; }

 private:
  std::string body_;
  std::chrono::milliseconds every_;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> requests_ = 0;
  std::optional<Loopback> peer_;
};

// A listening TCP socket on 127.0.0.1 with an ephemeral port, and that port.
inline int listen_on_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(::listen(fd, 16), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  port = ntohs(address.sin_port);
  return fd;
}

// A port on 127.0.0.1 that takes connections and never answers: the kernel completes them from the
// listening socket's backlog, nothing ever reads. A peer that accepts and then stalls.
class SilentPeer {
 public:
  SilentPeer() : fd_(listen_on_loopback(port_)) {}
  ~SilentPeer() { ::close(fd_); }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  int port_ = 0;
  int fd_;
};

// A peer on 127.0.0.1 that reads each request's head and answers it with `reply` exactly as given, then
// keeps the connection open, sending nothing more, until the object goes: for replies the server library
// would not write as they stand (a header value with white space around it, say).
class RawPeer {
 public:
  explicit RawPeer(std::string reply) : reply_(std::move(reply)), fd_(listen_on_loopback(port_)) {
    EXPECT_EQ(::pipe2(wake_, O_CLOEXEC), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawPeer() {
    ::close(wake_[1]);  // ends the poll below
    thread_.join();
    ::close(wake_[0]);
    ::close(fd_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  void serve() {
    std::vector<int> clients;
    for (;;) {
      pollfd ready[2] = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0 || ready[0].revents != 0) break;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      clients.push_back(client);
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      EXPECT_EQ(::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL), static_cast<ssize_t>(reply_.size()));
    }
    for (const int client : clients) ::close(client);
  }

  std::string reply_;
  int port_ = 0;
  int fd_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace velkaris::testing
