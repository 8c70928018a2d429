#pragma once
// A cpp-httplib server (plain, or TLS from a TestAuthority) on 127.0.0.1 with an ephemeral port,
// answering every GET with the test's handler, on its own thread for the object's lifetime.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

namespace velkaris::testing {

class Loopback {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit Loopback(Handler handler, std::unique_ptr<httplib::Server> server = nullptr)
      : server_(server ? std::move(server) : std::make_unique<httplib::Server>()),
        tls_(dynamic_cast<httplib::SSLServer*>(server_.get()) != nullptr) {
    server_->Get(".*", std::move(handler));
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

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace velkaris::testing
