#pragma once
// The one loopback peer of the suites: a cpp-httplib server (plain, or TLS from a TestAuthority) on
// 127.0.0.1 with an ephemeral port, answering every GET with the test's handler (and every POST with
// `post`, when given), on its own thread for the object's lifetime. A suite's own peer is this one with
// its handlers.

#include <netinet/in.h>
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

// A port on 127.0.0.1 that takes connections and never answers: the kernel completes them from the
// listening socket's backlog, nothing ever reads. A peer that accepts and then stalls.
class SilentPeer {
 public:
  SilentPeer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
  }
  ~SilentPeer() { ::close(fd_); }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace velkaris::testing
