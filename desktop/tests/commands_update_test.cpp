// check_github_update: the release feed read by the shell's updater with its 15-second timeout, the
// "expectedVersion" rule, the UpdateInfo key order and the found update kept in the page's resource table.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/settings.hpp"
#include "updater/commands.hpp"
#include "support/authority.hpp"
#include "support/command_fixture.hpp"
#include "support/minisign.hpp"
#include "support/update_peer.hpp"

namespace velkaris {
namespace {

using json::Json;

// Sends the updater to a local HTTPS peer instead of the public feed. The overrides take effect on
// the next call, so a test may change the feed address or the key between two calls.
class CheckGithubUpdate : public testing::CommandFixture {
 protected:
  CheckGithubUpdate() {
    serve();
    overrides.update_feed = peer.url("/latest.json");
    overrides.update_public_key = signer.public_key();
    overrides.extra_ca_file = authority.file;
  }

  // Two platforms are listed so that a test can tell which entry was picked; the first test
  // expects the linux-x86_64 one.
  Json feed(const std::string& version) const {
    return Json{{"version", version},
                {"notes", "修复若干问题。"},
                {"pub_date", "2025-12-16T12:00:00Z"},
                {"platforms",
                 {{"darwin-aarch64", {{"url", peer.url("/mac.tar.gz")}, {"signature", "bWFj"}}},
                  {"linux-x86_64", {{"url", peer.url("/velkaris")}, {"signature", "bGludXg="}}}}}};
  }
  void publish(const std::string& version) { peer.serve("/latest.json", json::dump(feed(version)), 200, "application/json"); }

  // Declaration order matters here: members are built from top to bottom, the authority and the
  // signer need the folder, and the peer needs the authority.
  testing::TempDir dir;
  testing::TestAuthority authority{dir.path()};
  testing::UpdatePeer peer{authority};
  testing::Signer signer{dir.path(), "release"};
};

TEST_F(CheckGithubUpdate, OffersANewerReleaseAndKeepsItForThePage) {
  publish("0.3.0");
  auto answer = call("check_github_update", Json::object());
  ASSERT_TRUE(answer) << answer.error();
  // Comparing dumped text checks the key order as well as the values. rawJson carries the whole
  // feed, other platforms included.
  EXPECT_EQ(json::dump(*answer), json::dump(Json{{"currentVersion", std::string(settings::version)},
                                                 {"version", "0.3.0"},
                                                 {"body", "修复若干问题。"},
                                                 {"rawJson", feed("0.3.0")},
                                                 {"rid", 1},
                                                 {"installable", true}}));
  auto kept = shell.resources->get<updater::Update>(1);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ((*kept)->release.url, peer.url("/velkaris"));
  EXPECT_EQ((*kept)->release.signature, "bGludXg=");
  // Only the feed was requested: checking keeps the download address and signature for later and
  // fetches no package.
  EXPECT_EQ(peer.asked(), std::vector<std::string>{"/latest.json"});

  // The page's retry after a failed download names the version it expects.
  Json again = *answer;
  again["rid"] = 2;
  EXPECT_EQ(shown("check_github_update", {{"expectedVersion", "0.3.0"}}), "ok: " + json::dump(again));
  // The expectation must equal the feed's version exactly. A later version, or the same one with a
  // "v" in front, gives null even though 0.3.0 is on offer.
  for (const char* other : {"0.3.1", "v0.3.0", ""}) {
    EXPECT_EQ(shown("check_github_update", {{"expectedVersion", other}}), "ok: null") << other;
  }
  // Two offers, two entries: the three checks answered with null added nothing to the table.
  EXPECT_EQ(shell.resources->size(), 2u);
  again["rid"] = 3;  // a null expectation is none; the handles of the dropped updates were never given out
  EXPECT_EQ(shown("check_github_update", {{"expectedVersion", nullptr}}), "ok: " + json::dump(again));
}

TEST_F(CheckGithubUpdate, TellsWhetherTheShellsUpdaterMayReplaceTheExecutable) {
  publish("0.3.0");
  struct Case {
    const char* what;
    std::function<Status()> replaceable;
    bool installable;
  };
  // An empty function means there is no objection, so the update counts as installable, just as
  // with a successful Status. Only a failed Status turns the flag off.
  const std::vector<Case> cases = {
      {"a shell whose install decides for itself", nullptr, true},
      {"an install this user may make", [] { return Status(); }, true},
      {"a package manager's install", [] { return Status(fail(std::string("应用由系统的软件包管理器安装。"))); }, false},
  };
  // The same release is published throughout, so any difference in the answer comes from
  // `replaceable`.
  for (const Case& c : cases) {
    shell.replaceable = c.replaceable;
    auto answer = call("check_github_update", Json::object());
    ASSERT_TRUE(answer) << c.what << ": " << answer.error();
    EXPECT_EQ((*answer)["installable"], c.installable) << c.what;
    EXPECT_EQ((*answer)["version"], "0.3.0") << c.what << ": the new version is told of all the same";
  }
}

TEST_F(CheckGithubUpdate, AnswersNullWhenNothingNewerIsOffered) {
  publish(std::string(settings::version));
  EXPECT_EQ(shown("check_github_update", Json::object()), "ok: null");
  publish("0.1.0");
  // An expectation narrows what is offered and never forces it: 0.1.0 matches the feed, but it is
  // not newer than the running version.
  EXPECT_EQ(shown("check_github_update", {{"expectedVersion", "0.1.0"}}), "ok: null");
  // Status 204 means no update is available, so it gives null rather than an error.
  peer.serve("/latest.json", "", 204);
  EXPECT_EQ(shown("check_github_update", Json::object()), "ok: null");
  EXPECT_EQ(shell.resources->size(), 0u);
}

TEST_F(CheckGithubUpdate, PassesTheUpdatersMessagesThrough) {
  // The rows fail at successive stages: parsing the address, requiring https, connecting, and
  // reading the HTTP status. The plain http row is refused for its scheme, so its unreachable port
  // does not matter.
  struct Case {
    std::string feed;
    std::string expected;
  } cases[] = {
      {"not an address", "Invalid GitHub update endpoint"},
      {"http://127.0.0.1:1/latest.json", "The update endpoint must be an https address."},
      {"https://127.0.0.1:1/latest.json", "The update service could not be reached or did not answer in time."},
      {peer.url("/missing.json"), "The update service answered with HTTP status 404."},
  };
  for (const Case& c : cases) {
    overrides.update_feed = c.feed;
    EXPECT_EQ(shown("check_github_update", Json::object()), c.expected) << c.feed;
  }
  // The loop left the feed at an address that answers 404, so it is set back before the next
  // calls.
  overrides.update_feed = peer.url("/latest.json");
  overrides.update_public_key = "";
  publish("0.3.0");
  EXPECT_EQ(shown("check_github_update", Json::object()),
            "The update signature key is not a valid minisign public key.");
  // A number is refused with the argument, command and type named, whereas null counts as no
  // expectation at all.
  EXPECT_EQ(shown("check_github_update", {{"expectedVersion", 3}}),
            "invalid args `expectedVersion` for command `check_github_update`: invalid type: integer `3`, expected a "
            "string");
}

TEST_F(CheckGithubUpdate, GivesUpOnASilentFeedAfterFifteenSeconds) {
  peer.serve_silence("/latest.json");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(shown("check_github_update", Json::object()),
            "The update service could not be reached or did not answer in time.");
  const auto waited = std::chrono::steady_clock::now() - start;
  // A refused connection gives the same message at once, so the lower bound is what shows that the
  // timeout ran. It sits one second under the 15 to allow for timing slack, and the upper bound
  // leaves ten seconds for a slow machine.
  EXPECT_GE(waited, std::chrono::seconds(14));
  EXPECT_LT(waited, std::chrono::seconds(25));
}

}  // namespace
}  // namespace velkaris
