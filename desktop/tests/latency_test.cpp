/*
 * Checks the probe that times a gateway's `/api/status` and the command that runs it over a set of
 * addresses. A local peer answers each path with a chosen status and content type and records the
 * requests, so tests can compare both results and traffic. The probe is called directly with a
 * client, while the command runs through the application state, with overrides pointing it at the
 * peer over TLS. A failed probe is an empty optional in the first case and JSON null in the
 * second.
 */
#include "network/latency.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "support/authority.hpp"
#include "support/homes.hpp"
#include "support/loopback.hpp"
#include "support/support.hpp"

namespace velkaris::network {
namespace {

using json::Json;
using testing::Loopback;
using namespace std::chrono_literals;

// Answers "/CASE/api/status" with that case's status and Content-Type (none when empty).
struct StatusPeer {
  struct Answer {
    int status;
    std::string type;
  };
  explicit StatusPeer(std::map<std::string, Answer> answers, std::unique_ptr<httplib::Server> tls = nullptr)
      : cases(std::move(answers)),
        server([this](const httplib::Request& request, httplib::Response& response) { answer(request, response); },
               std::move(tls)) {}

  // Records the request before judging it, so one that ends in 500 is counted too.
  void answer(const httplib::Request& request, httplib::Response& response) {
    {
      // Held for the append only. `cases` is not changed after construction and can be read
      // without the lock.
      std::lock_guard held(mutex);
      seen.push_back(request);
    }
    // For `/up/api/status` the second slash is at 3, so two characters are taken from index 1:
    // `up`. Without a second slash the rest of the path is taken, and the full comparison below
    // turns it into a 500.
    const std::string name = request.path.substr(1, request.path.find('/', 1) - 1);
    const auto found = cases.find(name);
    if (found == cases.end() || request.path != "/" + name + "/api/status") {
      response.status = 500;
      return;
    }
    response.status = found->second.status;
    if (!found->second.type.empty()) response.set_header("Content-Type", found->second.type);
    response.body = R"({"ok": true})";
  }

  std::map<std::string, Answer> cases;
  std::mutex mutex;
  std::vector<httplib::Request> seen;
  // Declared last, so it is built after the members its handler uses and destroyed before them.
  Loopback server;
};

TEST(GatewayLatency, WhatCountsAsReachable) {
  // A good status is not enough: the type must be `application/json` in lower case, and either end
  // there or go straight on with `;`. A space before the semicolon, a longer name such as `json5`
  // or a non-ASCII byte in the parameter makes the peer count as unreachable.
  const std::map<std::string, std::pair<StatusPeer::Answer, bool>> cases = {
      {"plain", {{200, "application/json"}, true}},
      {"param", {{200, "application/json;charset=utf-8"}, true}},
      {"param-space", {{200, "application/json; charset=utf-8"}, true}},
      {"tab-param", {{200, "application/json;\tq=1"}, true}},
      {"no-content", {{204, "application/json"}, true}},
      {"capitals", {{200, "Application/JSON"}, false}},
      {"space-before", {{200, "application/json ; charset=utf-8"}, false}},
      {"other-type", {{200, "text/json"}, false}},
      {"suffix", {{200, "application/json5"}, false}},
      {"non-ascii", {{200, "application/json; name=\xc3\xa9"}, false}},
      {"no-type", {{200, ""}, false}},
      {"moved", {{301, "application/json"}, false}},
      {"missing", {{404, "application/json"}, false}},
  };
  std::map<std::string, StatusPeer::Answer> answers;
  for (const auto& [name, c] : cases) answers.emplace(name, c.first);
  StatusPeer peer(answers);
  auto client = build_client(false);
  ASSERT_TRUE(client) << client.error();

  for (const auto& [name, c] : cases) {
    const auto latency = gateway_latency(*client, peer.server.url("/" + name));
    EXPECT_EQ(latency.has_value(), c.second) << name;
    // The time itself cannot be predicted, so only its sign is checked.
    if (latency) {
      EXPECT_GE(*latency, 0) << name;
    }
  }
  // The handler appends from the server's side, so the list is read under the same mutex.
  std::lock_guard held(peer.mutex);
  ASSERT_FALSE(peer.seen.empty());
  EXPECT_EQ(peer.seen[0].method, "GET");
  EXPECT_EQ(peer.seen[0].get_header_value("Accept"), "application/json");
  EXPECT_EQ(peer.seen[0].get_header_value("Cache-Control"), "no-cache");
}

TEST(GatewayLatency, SilentOrAbsentPeerGivesNone) {
  // A socket that listens but never accepts: the connection stands (in the backlog) and nothing comes.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  // The port stays 0, which lets the kernel choose a free one at `bind`; `getsockname` then reads
  // the choice back into this struct.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  auto client = build_client(false);
  ASSERT_TRUE(client);
  // The connection itself succeeds here, so only the 300 ms limit can end the wait.
  EXPECT_EQ(gateway_latency(*client, base, 300ms), std::nullopt);
  ::close(silent);
  EXPECT_EQ(gateway_latency(*client, base, 300ms), std::nullopt);  // now refused
}

TEST(GatewayLatency, BuiltInAddressesHaveTheirForm) {
  for (std::string_view address : gateway_addresses) {
    ASSERT_TRUE(address.starts_with("https://")) << address;
    const std::string_view host = address.substr(8);
    EXPECT_FALSE(host.empty()) << address;
    EXPECT_EQ(host.find_first_of("/?#:"), std::string_view::npos) << address;
  }
}

// The answer of `measure_api_addresses` under `overrides`.
Result<Json> measure(const app::Overrides& overrides) {
  auto state = app::build_state(overrides);
  if (!state) return fail(state.error());
  app::Shell shell;
  // The last argument ignores the function it is given, so work handed to it never runs and the
  // answer has to come from the command itself.
  app::Context context{**state, shell, overrides, [](std::function<void()>) {}};
  return app::run(*app::find_command("measure_api_addresses"), context, Json::object());
}

TEST(MeasureApiAddresses, EveryAddressKeyedInByteOrder) {
  testing::Homes homes;
  testing::TempDir dir;
  testing::TestAuthority authority(dir.path());
  StatusPeer peer({{"up", {200, "application/json"}}, {"down", {503, "application/json"}}}, authority.tls_server());
  // The peer lives only inside the inner block, so nothing listens on its port once the URL has
  // been copied out.
  std::string closed;
  { closed = StatusPeer({}).server.url("/up"); }

  app::Overrides overrides;
  // The peer's certificate comes from this authority; without it the handshake would fail and `up`
  // would be null like the others.
  overrides.extra_ca_file = authority.file;
  // Not in byte order, one plain http address (refused by the https-only client) and one closed port.
  overrides.latency_addresses = {peer.server.url("/up"), peer.server.url("/down"), closed,
                                 "http" + peer.server.url("/up").substr(5)};
  auto answer = measure(overrides);
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> keys;
  // `Json` keeps insertion order, so these keys show the order in which the command wrote its
  // answer.
  for (const auto& [key, value] : answer->items()) keys.push_back(key);
  std::vector<std::string> sorted = overrides.latency_addresses;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(keys, sorted);
  const Json& up = (*answer)[peer.server.url("/up")];
  ASSERT_TRUE(up.is_number_integer()) << *answer;
  EXPECT_GE(up.get<std::int64_t>(), 0);
  EXPECT_EQ((*answer)[peer.server.url("/down")], nullptr);
  EXPECT_EQ((*answer)[closed], nullptr);
  // `substr(5)` cuts off `https`, so this is the address of `up` with `http` in front.
  EXPECT_EQ((*answer)["http" + peer.server.url("/up").substr(5)], nullptr);
}

TEST(MeasureApiAddresses, GatewayPeersStandInForThePresetsUnderTheirKeys) {
  testing::Homes homes;
  testing::TempDir dir;
  testing::TestAuthority authority(dir.path());
  StatusPeer peer({{"up", {200, "application/json"}}, {"down", {503, "application/json"}}}, authority.tls_server());

  app::Overrides overrides;
  overrides.extra_ca_file = authority.file;
  // Two stand-ins for three presets: the third is never probed and answers null.
  overrides.gateway_peers = {peer.server.url("/down"), peer.server.url("/up")};
  // The gateway peers win over this list, so its address must not appear among the keys.
  overrides.latency_addresses = {"https://ignored.invalid"};
  auto answer = measure(overrides);
  ASSERT_TRUE(answer) << answer.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer->items()) keys.push_back(key);
  std::vector<std::string> presets(gateway_addresses.begin(), gateway_addresses.end());
  std::sort(presets.begin(), presets.end());
  EXPECT_EQ(keys, presets);
  // Peers are matched to the built-in addresses by position, before sorting: peer 0 is `/down` and
  // gives null under address 0, peer 1 is `/up` and gives a number under address 1.
  EXPECT_EQ((*answer)[std::string(gateway_addresses[0])], nullptr);
  EXPECT_TRUE((*answer)[std::string(gateway_addresses[1])].is_number_integer()) << *answer;
  EXPECT_EQ((*answer)[std::string(gateway_addresses[2])], nullptr);
  std::lock_guard held(peer.mutex);
  // One request for each peer and none for the third address.
  EXPECT_EQ(peer.seen.size(), 2u);
}

}  // namespace
}  // namespace velkaris::network
