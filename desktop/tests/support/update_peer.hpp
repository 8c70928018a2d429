#pragma once
// An https peer on 127.0.0.1 for the updater's suites: routes by path that a test fills in (an update
// endpoint's or feed's reply, an artifact), with stalls that end when the peer goes.

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/authority.hpp"
#include "support/loopback.hpp"

namespace velkaris::testing {

class UpdatePeer {
 public:
  using Route = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit UpdatePeer(const TestAuthority& authority) : UpdatePeer(authority.tls_server()) {}
  // A peer behind `server` (one with another certificate, for the refusal cases).
  explicit UpdatePeer(std::unique_ptr<httplib::Server> server)
      : loopback_([this](const httplib::Request& request, httplib::Response& response) { answer(request, response); },
                  std::move(server)) {}
  ~UpdatePeer() { stopping_ = true; }

  std::string url(std::string_view path) const { return loopback_.url(path); }

  void route(const std::string& path, Route route) {
    std::lock_guard held(mutex_);
    routes_[path] = std::move(route);
  }
  // `body` with its length announced.
  void serve(const std::string& path, std::string body, int status = 200,
             std::string type = "application/octet-stream") {
    route(path, [body = std::move(body), status, type](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, type);
    });
  }
  // `body` in chunks, no length announced.
  // (The providers run after the route returned, so they hold their own share of the bytes.)
  void serve_chunked(const std::string& path, std::string bytes) {
    auto body = std::make_shared<const std::string>(std::move(bytes));
    route(path, [body](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream",
                                            [body](std::size_t offset, httplib::DataSink& sink) {
                                              if (offset < body->size()) {
                                                sink.write(body->data() + offset,
                                                           std::min<std::size_t>(16384, body->size() - offset));
                                              } else {
                                                sink.done();
                                              }
                                              return true;
                                            });
    });
  }
  // A head announcing `length` bytes, then `sent` bytes and a stall until the peer goes.
  void serve_stalled(const std::string& path, std::size_t length, std::string bytes = "") {
    auto sent = std::make_shared<const std::string>(std::move(bytes));
    route(path, [this, length, sent](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(length, "application/octet-stream",
                                    [this, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset < sent->size()) {
                                        return sink.write(sent->data() + offset, sent->size() - offset);
                                      }
                                      wait_for_stop();
                                      return false;
                                    });
    });
  }
  // No head at all until the peer goes.
  void serve_silence(const std::string& path) {
    route(path, [this](const httplib::Request&, httplib::Response&) { wait_for_stop(); });
  }

  // The paths asked for, in order.
  std::vector<std::string> asked() const {
    std::lock_guard held(mutex_);
    return asked_;
  }

 private:
  void answer(const httplib::Request& request, httplib::Response& response) {
    Route route;
    {
      std::lock_guard held(mutex_);
      asked_.push_back(request.path);
      const auto found = routes_.find(request.path);
      if (found != routes_.end()) route = found->second;
    }
    if (route) {
      route(request, response);
    } else {
      response.status = 404;
    }
  }

  void wait_for_stop() const {
    for (int i = 0; i < 6000 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> asked_;
  std::atomic<bool> stopping_ = false;
  Loopback loopback_;  // last: its server thread ends before the routes go
};

}  // namespace velkaris::testing
