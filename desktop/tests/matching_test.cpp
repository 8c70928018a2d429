/*
 * Runs the template matching service end to end against fake installations and a local TLS peer in
 * the role of the remote service. A refresh detects installed programs, pins a built-in template,
 * asks the peer and checks the answer, which moves through two lists: accepted answers and those
 * in use. Both lists live in memory and in one cache file, and much of the testing is about
 * keeping the two in step when something fails. Tests steer a refresh through the served reply,
 * the faked uptime and scripts placed on the path, and must call `make` before using the service.
 */
#include "matching/service.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "config/files.hpp"
#include "support/loopback.hpp"
#include "support/authority.hpp"
#include "support/children.hpp"
#include "support/support.hpp"
#include "templates/rules.hpp"

namespace velkaris::matching {
namespace {

using json::Json;
using namespace std::chrono_literals;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using testing::write_script;

// ---- a configuration service on 127.0.0.1 over TLS, with an authority made for the test -------

struct Served {
  // Cases fill these fields by position, so their order matters: a third value of true stalls the
  // reply and a fourth trickles it.
  int status = 200;
  std::string body;
  bool stall = false;  // accept the request and never answer
  bool trickle = false;  // send the body a byte every 100 ms, never standing still for the stall limit
};

// The test thread and the server's handlers share `served_` and `seen_` under `mutex_`.
// `stopping_` is atomic so that a waiting handler can notice the end without the lock.
class ConfigService {
 public:
  explicit ConfigService(const fs::path& dir)
      : authority_(dir) {
    const auto post = [this](const httplib::Request& request, httplib::Response& response) {
      Served served;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(request);
        // Copied so that the lock is free during the waits below; otherwise a stalled request
        // would block `serve` and `seen`.
        served = served_;
      }
      while (served.stall && !stopping_ && stalled()) std::this_thread::sleep_for(10ms);
      // A stalled request gets here once `serve` installs a reply that does not stall or the
      // destructor raises `stopping_`. It then answers from the copy taken earlier, not from the
      // new reply.
      response.status = served.status;
      if (served.trickle) {
        // The whole size is announced at once, and the library keeps calling the provider with a
        // growing offset until that many bytes are out. The body is captured by value because
        // `served` is gone by the time the provider runs.
        response.set_content_provider(served.body.size(), "application/json; charset=utf-8",
                                      [this, body = served.body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                        std::this_thread::sleep_for(100ms);
                                        // One byte per call, so at most ten a second: within 5 s
                                        // only about 50 bytes arrive, far fewer than an answer
                                        // with a template needs. Returning false breaks off the
                                        // transfer.
                                        return !stopping_ && sink.write(body.data() + offset, 1);
                                      });
        return;
      }
      response.set_content(served.body, "application/json");
    };
    // Created in the constructor's body, when all members the handler uses exist. The server gets
    // plain pointers to a certificate and key that `authority_` goes on owning.
    peer_.emplace(nullptr, std::make_unique<httplib::SSLServer>(authority_.server.get(), authority_.server_key.get()),
                  post);
  }
  ~ConfigService() {
    // The flag has to be raised first, or a handler held in the stall loop would keep running
    // while the server shuts down. The explicit reset matters too: `peer_` is declared before the
    // mutex and the lists, so by default it would outlive what its handler uses.
    stopping_ = true;
    peer_.reset();
  }

  std::string url() const { return peer_->url(); }
  void serve(Served served) {
    std::lock_guard lock(mutex_);
    served_ = std::move(served);
  }
  void serve(const Json& answer, int status = 200) { serve(Served{status, json::dump(answer)}); }
  // Returns a copy made under the lock, so callers may index it freely, but a later request shows
  // up only in a new call.
  std::vector<httplib::Request> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // Reads the current reply rather than the handler's copy, which is how a later `serve` releases
  // a stalled request.
  bool stalled() const {
    std::lock_guard lock(mutex_);
    return served_.stall;
  }

  testing::TestAuthority authority_;
  std::optional<testing::Loopback> peer_;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex mutex_;
  // Until a test serves something the peer answers 500, which a refresh treats as being offline.
  Served served_{500, ""};
  std::vector<httplib::Request> seen_;
};

// ---- the fixture: fake installations, a replaced clock, the service pointed at the peer -------

Json builtin() { return *templates::load_builtin(); }

// The built-in native template under another version (and optionally another runtime range).
Json native(const char* version, const char* range = ">=0.156.0") {
  // Index 1 is the native template and index 0 the default one. The element is copied, so changing
  // it does not touch the built-in list.
  Json t = builtin()["templates"][1];
  t["version"] = version;
  for (auto& target : t["targets"]) target["runtimeRange"] = range;
  return t;
}

// The request is echoed inside the answer because the service refuses an answer that names a
// different one. Passing null as the template gives the form that says nothing fits.
Json answer(const Json& request, int release, Json tmpl) {
  return Json{{"schemaVersion", 1}, {"release", release}, {"request", request}, {"template", std::move(tmpl)}};
}

class Matching : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::adopt_orphans(); }

  void SetUp() override {
    places.apps.registry = platform::AppRegistry::bundles;  // the desktop app as a macOS bundle
    places.programs.mdfind = dir / "programs/mdfind";  // absent: Spotlight finds nothing
    // The script prints the file named by its fifth argument unchanged, which is why
    // `install_desktop` can write Info.plist as JSON.
    places.programs.plutil = write_script(dir / "programs/plutil", "/bin/cat \"$5\"");
    // With no extra folders, a command line program is found only through PATH, which points at
    // this test's own `bin`, so programs on the host do not disturb the result.
    places.tool_folders = {};
    places.app_folders = {dir / "Applications"};
  }

  // Detection starts the scripts as child processes, and each test ends by checking that none of
  // them is left.
  void TearDown() override { testing::expect_no_process_left(); }

  void install_cli(const std::string& version) {
    // Only `--version` gets an answer; for other arguments the test in brackets fails and nothing
    // is printed.
    write_script(dir / "bin/codex", "[ \"$1\" = --version ] && printf 'codex-cli " + version + "\\n'");
  }
  void install_desktop(const std::string& version) {
    const auto app = dir / "Applications/Codex.app";
    // The app's own version comes from this file and its runtime version from the bundled program,
    // so the two can differ, as 1.0.0 and 0.156.0 do in the first test.
    write_file(app / "Contents/Info.plist",
               json::dump(Json{{"CFBundleIdentifier", "com.openai.codex"}, {"CFBundleShortVersionString", "1.0.0"}}));
    write_script(app / "Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex",
                 "[ \"$1\" = --version ] && printf 'codex-cli " + version + "\\n'");
  }

  // Builds the service as at program start, from whatever the cache folder holds. A second call
  // replaces the service, so references from the first one dangle.
  Service& make(versions::Detector detector = {}, fs::path cache = {}) {
    auto client = network::build_client(network::BuildOptions{true, dir / "ca.pem"});
    EXPECT_TRUE(client);
    // The short limits keep the stall and trickle cases quick. Uptime comes from the test, while
    // the other half of the clock stays the system's.
    Settings settings{templates::Remote{peer.url(), 5s, 1s, 5s},
                      platform::Clock{[this] { return uptime; }, platform::system_clock().now}, places};
    cache = cache.empty() ? dir / "cache" : cache;
    auto loaded = templates::load(cache);
    // If the cache cannot be loaded, the service starts from the built-in templates with both
    // lists empty.
    if (!loaded) loaded = templates::Loaded{builtin(), {}, {}};
    service = std::make_unique<Service>(cache, std::move(*loaded), std::move(*client), std::move(detector), settings);
    return *service;
  }

  std::size_t asked() const { return peer.seen().size(); }
  std::string cache_file() const { return read_file(dir / "cache/templates-v2.json"); }

  // Marks the test as failed on an error but returns null instead of opening an empty result, so
  // the test can run on.
  static Json ok(const Result<Json>& status) {
    EXPECT_TRUE(status) << status.error();
    return status.value_or(Json());
  }

  // Must come first: the environment, the peer and the cache path are all built from this folder.
  TempDir dir;
  ScopedEnv home{"HOME", (dir / "home").string()};
  ScopedEnv path{"PATH", (dir / "bin").string()};
  ScopedEnv no_proxy[7] = {{"http_proxy", std::nullopt},  {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                           {"all_proxy", std::nullopt},   {"ALL_PROXY", std::nullopt},   {"no_proxy", std::nullopt},
                           {"NO_PROXY", std::nullopt}};
  ConfigService peer{dir.path()};
  versions::Places places;
  std::chrono::nanoseconds uptime{1h};
  std::unique_ptr<Service> service;
};

TEST_F(Matching, FirstCheckDetectsPinsAsksAndAdoptsTheNewest) {
  install_cli("0.150.0");
  install_desktop("0.156.0");
  auto& matching = make();
  // Of the two installations only the desktop one is a target, so the automatic pick has been made
  // before the request goes out.
  const Json desktop_request = Json{{"clientVersion", "0.2.4"},
                                    {"targets", Json::array({Json{{"kind", "desktop"}, {"runtimeVersion", "0.156.0"},
                                                                  {"appVersion", "1.0.0"}}})}};
  const Json served = answer(desktop_request, 8, native("1.0.5"));
  peer.serve(served);

  // The arguments are an optional new selection, whether to ask regardless of the interval, and
  // whether to adopt the newest answer.
  const Json status = ok(matching.refresh(std::nullopt, false, false));
  const auto& installations = matching.detector().installations;
  ASSERT_EQ(installations.size(), 2u);
  const std::string desktop_id = installations[1].id;
  // Compared as text, which checks the order of the keys along with their values.
  EXPECT_EQ(json::dump(status),
            json::dump(Json{{"template", templates::metadata(builtin()["templates"][1])},
                            {"latestTemplate", templates::metadata(native("1.0.5"))},
                            {"templateUpdateAvailable", true},
                            {"offline", false},
                            {"needsSelection", false},
                            {"installations", Json::array({versions::to_json(installations[0]),
                                                           versions::to_json(installations[1])})},
                            {"selection", Json{{"mode", "installed"}, {"id", desktop_id}}},
                            {"modelClientVersion", "0.156.0"}}));
  ASSERT_EQ(asked(), 1u);
  const auto request = peer.seen()[0];
  EXPECT_EQ(request.path, "/config/v1/resolve");
  EXPECT_EQ(request.get_header_value("Accept"), "application/json");
  EXPECT_EQ(request.get_header_value("Content-Type"), "application/json");
  EXPECT_TRUE(json::equal(*json::parse(request.body), desktop_request));
  EXPECT_EQ(matching.current()->at("version"), "1.0.4");  // the pinned built-in answer stays in use

  // Adopting makes the cached answer the one in use, and the file keeps both lists across a restart.
  const Json adopted = ok(matching.refresh(std::nullopt, true, true));
  EXPECT_EQ(adopted["template"], templates::metadata(native("1.0.5")));
  EXPECT_EQ(adopted["templateUpdateAvailable"], false);
  EXPECT_EQ(asked(), 2u);
  const auto reloaded = templates::load_cache(dir / "cache", builtin());
  EXPECT_EQ(json::dump(reloaded.cached), json::dump(Json::array({served})));
  // A single entry: the adopted answer has taken the place of the built-in one pinned for the same
  // request.
  EXPECT_EQ(json::dump(reloaded.selected), json::dump(Json::array({served})));
  EXPECT_EQ(cache_file(), json::dump(Json{{"cached", {served}}, {"selected", {served}}}));
}

TEST_F(Matching, AsksAtMostOncePerIntervalUnlessForcedOrChanged) {
  install_cli("0.150.0");
  auto& matching = make();
  peer.serve(Served{500, ""});  // failed attempts count as attempts
  ok(matching.refresh(std::nullopt, false, false));  // first time (and the automatic pick)
  EXPECT_EQ(asked(), 1u);
  EXPECT_TRUE(matching.templates().offline());

  uptime += 300s;
  ok(matching.refresh(std::nullopt, false, false));
  EXPECT_EQ(asked(), 1u);  // exactly 300 seconds is not enough
  // 301 s after the first attempt, so the limit is passed. That attempt had failed, which did not
  // bring the next one forward.
  uptime += 1s;
  ok(matching.refresh(std::nullopt, false, false));
  EXPECT_EQ(asked(), 2u);
  // This is the selection already in use, yet handing it over is enough to ask again.
  ok(matching.refresh(versions::Selection{versions::Installed{"cli"}}, false, false));
  EXPECT_EQ(asked(), 3u);  // a selection passed is a change
  ok(matching.refresh(std::nullopt, true, false));
  EXPECT_EQ(asked(), 4u);
  ok(matching.refresh(std::nullopt, false, false));
  // The forced attempt just before restarted the interval.
  EXPECT_EQ(asked(), 4u);
}

TEST_F(Matching, RefusedAnswersOnlySetOfflineAndLeaveTheCache) {
  install_cli("0.160.0");
  auto& matching = make();
  const Json request = Json{{"clientVersion", "0.2.4"},
                            {"targets", Json::array({Json{{"kind", "cli"}, {"runtimeVersion", "0.160.0"}}})}};
  peer.serve(answer(request, 6, native("1.0.5")));  // older than the built-in templates
  ok(matching.refresh(std::nullopt, true, false));
  EXPECT_TRUE(matching.templates().offline());
  EXPECT_TRUE(matching.templates().cached().empty());

  const Json good = answer(request, 8, native("1.0.5"));
  peer.serve(good);
  ok(matching.refresh(std::nullopt, true, false));
  ASSERT_FALSE(matching.templates().offline());
  // The file as it stands after one good answer, release 8. Each refusal below must leave it byte
  // for byte the same.
  const std::string kept = cache_file();

  Json with_key = native("1.0.6");
  with_key["set"]["model_providers"]["custom"]["experimental_bearer_token"] = "sk-live-0123456789abcdef";
  // It has the id and version of a built-in template and differs in one setting. As it was never
  // cached, the clash can only be found by comparing with the built-in list.
  Json builtin_clash = builtin()["templates"][0];  // known only as a built-in template
  builtin_clash["set"]["model_reasoning_effort"] = "low";
  Json other_request = request;
  other_request["targets"][0]["runtimeVersion"] = "0.161.0";
  // Release 9 is newer than the cached 8, so in the cases that use it the release check cannot be
  // what refuses the answer. The oversized body is a well-formed JSON string that exceeds the
  // limit by its two quotes.
  const struct {
    const char* name;
    Served served;
  } cases[] = {
      {"200 without template", {200, json::dump(answer(request, 9, nullptr))}},
      {"200 with template key missing", {200, json::dump(Json{{"schemaVersion", 1}, {"release", 9}, {"request", request}})}},
      {"404 with template", {404, json::dump(answer(request, 9, native("1.0.6")))}},
      {"500", {500, json::dump(answer(request, 9, native("1.0.6")))}},
      {"302", {302, json::dump(answer(request, 9, native("1.0.6")))}},
      {"garbage", {200, "<html>not json"}},
      {"too large", {200, "\"" + std::string(templates::answer_limit, 'x') + "\""}},
      {"api key in template", {200, json::dump(answer(request, 9, with_key))}},
      {"release below built-in", {200, json::dump(answer(request, 6, native("1.0.6")))}},
      {"release below cached", {200, json::dump(answer(request, 7, native("1.0.6")))}},
      {"same release, other answer", {200, json::dump(answer(request, 8, native("1.0.6")))}},
      {"built-in id and version, other content", {200, json::dump(answer(request, 9, builtin_clash))}},
      {"other request", {200, json::dump(answer(other_request, 9, native("1.0.6")))}},
      {"stall", {200, "", true}},
      {"trickled past the bound of the whole request", {200, json::dump(answer(request, 9, native("1.0.6"))), false, true}},
  };
  for (const auto& c : cases) {
    peer.serve(c.served);
    const Json status = ok(matching.refresh(std::nullopt, true, false));
    EXPECT_TRUE(status["offline"].get<bool>()) << c.name;
    EXPECT_EQ(cache_file(), kept) << c.name;
    EXPECT_EQ(json::dump(matching.templates().cached()), json::dump(Json::array({good}))) << c.name;
    // The same answer again is accepted and clears the flag for the next case.
    peer.serve(good);
    // Release 8 again is fine as long as the content is identical, whereas the same release with
    // another template was refused above. Serving it also frees the handler still held by the
    // stall case.
    EXPECT_FALSE(ok(matching.refresh(std::nullopt, true, false))["offline"].get<bool>()) << c.name;
  }
}

TEST_F(Matching, AnAnswerWithoutTemplateBlocksTheRequest) {
  install_cli("0.150.0");
  auto& matching = make();
  const Json request = Json{{"clientVersion", "0.2.4"},
                            {"targets", Json::array({Json{{"kind", "cli"}, {"runtimeVersion", "0.150.0"}}})}};
  // Status and body have to agree: 404 goes with a null template and 200 with a real one, and the
  // mixed forms are refused elsewhere as bad answers. This one is well formed, so it is obeyed and
  // the service does not count as offline.
  peer.serve(answer(request, 8, nullptr), 404);
  const Json status = ok(matching.refresh(std::nullopt, false, false));
  EXPECT_TRUE(status["template"].is_null());
  EXPECT_TRUE(status["latestTemplate"].is_null());
  EXPECT_TRUE(status["needsSelection"].get<bool>());
  EXPECT_FALSE(status["offline"].get<bool>());
  // The built-in template is withdrawn as well: the answer overrides what had been pinned for this
  // request.
  EXPECT_EQ(matching.current().error(), templates::no_template);

  const auto adopt = matching.refresh(std::nullopt, true, true);
  ASSERT_FALSE(adopt);
  EXPECT_EQ(adopt.error(), no_update);

  // Adopting now fails for another reason, and the message tells a missing update from an
  // unreachable service.
  peer.serve(Served{500, ""});
  const auto offline = matching.refresh(std::nullopt, true, true);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), offline_message);
}

TEST_F(Matching, DetectsAgainOnlyWhileNothingWasFound) {
  auto& matching = make();
  peer.serve(Served{500, ""});
  Json status = ok(matching.refresh(std::nullopt, true, false));
  EXPECT_EQ(status["installations"], Json::array());
  // With nothing installed the selection stays at auto, no client version is known and the default
  // built-in template is used.
  EXPECT_EQ(status["selection"], (Json{{"mode", "auto"}}));
  EXPECT_TRUE(status["modelClientVersion"].is_null());
  EXPECT_EQ(status["template"]["id"], "codex-default");

  install_cli("0.150.0");
  ok(matching.refresh(std::nullopt, false, false));
  EXPECT_TRUE(matching.detector().installations.empty());  // unforced: no new detection
  status = ok(matching.refresh(std::nullopt, true, false));
  EXPECT_EQ(status["selection"], (Json{{"mode", "installed"}, {"id", "cli"}}));
  EXPECT_EQ(status["modelClientVersion"], "0.150.0");

  // Even a forced refresh does not look again once an installation is known, so the new desktop
  // app goes unnoticed.
  install_desktop("0.156.0");
  ok(matching.refresh(std::nullopt, true, false));
  EXPECT_EQ(matching.detector().installations.size(), 1u);  // something was found: kept

  // Passing auto picks the installation again.
  status = ok(matching.refresh(versions::Selection{versions::Auto{}}, false, false));
  EXPECT_EQ(status["selection"], (Json{{"mode", "installed"}, {"id", "cli"}}));
}

TEST_F(Matching, SelectionsThatDoNotFitEndTheRefreshAndKeepTheOldOne) {
  install_cli("0.150.0");
  // A chosen installation that a detection no longer finds falls back to auto, then to the pick.
  auto& matching = make(versions::Detector{{}, versions::Installed{"desktop:gone"}, false});
  peer.serve(Served{500, ""});
  // The lost choice is not an error here, unlike an unknown id passed in by the caller below.
  EXPECT_EQ(ok(matching.refresh(std::nullopt, false, false))["selection"], (Json{{"mode", "installed"}, {"id", "cli"}}));

  const auto refused = matching.refresh(versions::Selection{versions::Installed{"desktop:other"}}, false, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "请选择有效的已安装版本。");
  EXPECT_EQ(matching.detector().selection, versions::Selection{versions::Installed{"cli"}});
}

TEST_F(Matching, NativeTemplateNeedsRecentRuntimesEverywhere) {
  auto& matching = make();
  // A manual selection names kind and version itself, so this test needs no installed program.
  const versions::Selection manual = versions::Manual{"cli", "0.150.0", std::nullopt};
  const Json request = Json{{"clientVersion", "0.2.4"},
                            {"targets", Json::array({Json{{"kind", "cli"}, {"runtimeVersion", "0.150.0"}}})}};
  // The served range starts at 0.100.0 and would admit 0.150.0, so the refusal further down comes
  // from the service's own minimum for the native template.
  peer.serve(answer(request, 8, native("2.0.0", ">=0.100.0")));
  EXPECT_EQ(ok(matching.refresh(manual, false, false))["template"]["id"], "codex-default");
  EXPECT_EQ(matching.current()->at("id"), "codex-default");
  EXPECT_EQ(ok(matching.refresh(std::nullopt, true, true))["template"]["version"], "2.0.0");
  // Adopting succeeds and the status shows 2.0.0, but reading the template for use is refused;
  // code that needs it must go through `current`.
  EXPECT_EQ(matching.current().error(), native_unsupported);

  // A newer runtime may use it.
  const versions::Selection recent = versions::Manual{"cli", "0.156.0", std::nullopt};
  // The peer still echoes the request for 0.150.0, which does not fit this one, so its answer is
  // refused and cannot be the source of the template below.
  ok(matching.refresh(recent, false, false));
  EXPECT_EQ(matching.current()->at("id"), "codex-native-catalog");
}

TEST_F(Matching, AFailedPinSaveEndsTheRefreshBeforeAsking) {
  // A regular file where a folder is needed: nothing can be created at `plain/cache`, so the first
  // save fails.
  write_file(dir / "plain", "");
  auto& matching = make({}, dir / "plain/cache");
  const auto refused = matching.refresh(std::nullopt, true, false);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  EXPECT_EQ(matching.templates().selected().size(), 1u);  // pinned in memory all the same
  // The pin is saved before the request is sent, so a failed save ends the refresh with the
  // network untouched.
  EXPECT_EQ(asked(), 0u);
}

// Fails every atomic write at its rename while set.
std::atomic<bool> refuse_writes = false;
// Returning false makes the write fail at that step; the other steps pass as usual.
bool write_step(std::string_view step) { return !(refuse_writes && step == "rename"); }

TEST_F(Matching, FailedSavesPutTheListsBack) {
  install_cli("0.160.0");
  auto& matching = make();
  const Json request = Json{{"clientVersion", "0.2.4"},
                            {"targets", Json::array({Json{{"kind", "cli"}, {"runtimeVersion", "0.160.0"}}})}};
  peer.serve(answer(request, 8, native("1.0.5")));
  ok(matching.refresh(std::nullopt, false, false));
  const std::string kept = cache_file();
  // Copies, since the lists themselves change with the refreshes below.
  const Json cached = matching.templates().cached(), selected = matching.templates().selected();

  config::set_write_hook_for_testing(write_step);
  refuse_writes = true;
  peer.serve(answer(request, 9, native("1.0.6")));
  // The answer was acceptable but could not be saved. It is dropped from memory too, so that
  // memory and file agree, and the refresh counts as offline.
  EXPECT_TRUE(ok(matching.refresh(std::nullopt, true, false))["offline"].get<bool>());
  EXPECT_EQ(Json(matching.templates().cached()), cached);

  // Adopting (after an accepted answer) fails with the write's message and keeps the template in use.
  refuse_writes = false;
  // With writes working, the same answer is accepted and stored, which gives the next step
  // something to adopt.
  ok(matching.refresh(std::nullopt, true, false));
  refuse_writes = true;
  const Json before = matching.templates().selected();
  const auto adopt = matching.refresh(std::nullopt, false, true);
  refuse_writes = false;
  // Hook and flag are global to the program. They are put back before the ASSERT below, which
  // leaves the test on failure and would otherwise let later tests run with their writes refused.
  config::set_write_hook_for_testing(nullptr);
  ASSERT_FALSE(adopt);
  EXPECT_EQ(adopt.error(), "无法原子写入配置文件，已保留原文件。");
  // The lists in memory are rolled back as well, so the built-in 1.0.4 stays in use although 1.0.6
  // is cached.
  EXPECT_EQ(Json(matching.templates().selected()), selected);
  EXPECT_EQ(matching.current()->at("version"), "1.0.4");
  EXPECT_NE(cache_file(), kept);  // only the accepted answer reached the file
}

}  // namespace
}  // namespace velkaris::matching
