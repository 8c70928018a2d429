// The shell's updater: minisign checks against keys and signatures made by the minisign program, the
// update check against an https peer, and the five shell commands (check, download with its progress
// events, install over a copy of an executable, close, restart) with every refusal leaving the
// executable as it was and no temporary file behind.

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "platform/process.hpp"
#include "updater/commands.hpp"
#include "updater/minisign.hpp"
#include "updater/updater.hpp"
#include "support/authority.hpp"
#include "support/minisign.hpp"
#include "support/support.hpp"
#include "support/task_loop.hpp"
#include "support/update_peer.hpp"

namespace velkaris::updater {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::read_file;
using testing::Signer;
using testing::TaskLoop;
using testing::TempDir;
using testing::write_file;

// A file of `size` bytes that differ from each other enough to tell a shifted or cut copy apart.
std::string artifact(std::size_t size, char salt = 'a') {
  std::string bytes(size, '\0');
  // The pattern repeats after 251 bytes, and within one run no value occurs twice. With the
  // default salt 'a' (97) it starts 97, 228, 108, since 97 + 262 = 359 and 359 - 251 = 108, so a
  // copy shifted by one byte differs everywhere.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + salt) % 251);
  return bytes;
}

// Only a view: the text behind it must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// BLAKE2b-512 of `bytes`: what a prehashed signature covers.
std::string digest_of(std::string_view bytes) {
  // The longest output BLAKE2b has, 64 bytes or 512 bits. The null key of length 0 below asks for
  // the plain, unkeyed hash.
  std::string out(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
  return out;
}

// ---- minisign ----

// `text` with its first "/" (its first character when it has none) replaced by the byte 0x80, which is
// outside the base64 alphabet but which libsodium's decoder reads as "/".
std::string with_foreign_byte(std::string text) {
  // The text must not be empty, because without a slash the byte at index 0 is replaced.
  std::size_t at = text.find('/');
  if (at == std::string::npos) at = 0;
  text[at] = '\x80';
  return text;
}

// A padded base64 `text` with an unused bit of its last digit set: the same bytes, written otherwise.
std::string with_unused_bit(std::string text) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t last = text.find_last_not_of('=');
  // Works on padded text only, whose last digit carries bits that no byte uses. The single byte
  // `d` is `ZA==`; `A` is digit 0, setting its lowest bit gives digit 1, and `ZB==` still decodes
  // to `d` in a lenient decoder. A strict reader must refuse the second spelling.
  text[last] = alphabet[alphabet.find(text[last]) | 1];
  return text;
}

// The signature with the second letter of its algorithm ("ED" or "Ed") replaced by `letter`.
std::string with_algorithm(const std::string& signature, char letter) {
  // The decoded signature line starts with the two letters of the algorithm, so index 1 is the
  // second letter. Only that byte changes; the key id and the signature after it stay genuine,
  // which makes the result a relabelled signature and not a damaged one.
  return testing::rewrite_signature(signature, [letter](auto& lines) {
    std::string raw = testing::unbase64(lines[1]);
    raw[1] = letter;
    lines[1] = testing::base64(raw);
  });
}

// Gives each test two independent key pairs and one file. `ours` plays the key the application
// trusts, and `other` signs the forgeries.
class Minisign : public ::testing::Test {
 protected:
  // Declared before the signers because members are built in this order and both signers are given
  // its path.
  TempDir dir;
  Signer ours{dir.path(), "ours"};
  Signer other{dir.path(), "other"};
  const std::string file = artifact(5000);

  // Runs the steps an update goes through, reading the key, reading the signature and checking the
  // data, and returns \"ok\" or the message of the step that refused. One text per outcome lets
  // the table below tell a malformed signature from a well-formed one that does not match.
  std::string verify(const std::string& signature, std::string_view data) {
    auto key = minisign::read_public_key(ours.public_key());
    EXPECT_TRUE(key) << key.error();
    auto read = minisign::read_signature(signature);
    if (!read) return read.error();
    Status checked = minisign::verify(*key, *read, bytes_of(data));
    return checked ? "ok" : checked.error();
  }
};

TEST_F(Minisign, AcceptsOnlyThePrehashedFormAndRefusesEveryForgery) {
  const std::string good = ours.sign(file);
  std::string altered = file;
  // Flips one bit well inside the 5000 bytes, leaving the length as it was, so only the hash can
  // tell the difference.
  altered[4000] ^= 1;
  const std::string mismatch = "The downloaded update does not match its signature.";
  const std::string other_key = "The update was signed with another key than the one this application trusts.";
  const std::string comment = "The trusted comment of the update's signature has been altered.";
  const std::string malformed = "The update's signature is not a minisign signature.";
  const std::string legacy = "The update's signature is in the legacy form, which this application does not accept.";
  // Edits one of the four lines inside the signature: 0 is the untrusted comment, 1 the signature,
  // 2 the trusted comment and 3 the global signature. It starts from `good` each time, so the
  // edits do not add up.
  auto line = [&](std::size_t index, const std::function<std::string(std::string)>& edit) {
    return testing::rewrite_signature(good, [&](auto& lines) { lines[index] = edit(lines[index]); });
  };
  // The expected message shows which check stopped a case. Another key's signature carrying our
  // key id passes the comparison of ids and fails as a mismatch, while our own signature under
  // another id is stopped at the id. Legacy forms are refused for their form even when the
  // signature would fit the data.
  struct Case {
    const char* what;
    std::string signature;
    std::string data;
    std::string expected;
  } cases[] = {
      {"prehashed", good, file, "ok"},
      {"legacy", ours.sign_legacy(file), file, legacy},
      {"empty file", ours.sign(""), "", "ok"},
      {"one bit changed", good, altered, mismatch},
      {"cut short", good, file.substr(0, 4999), mismatch},
      {"legacy, one bit changed", ours.sign_legacy(file), altered, legacy},
      {"another key", other.sign(file), file, other_key},
      {"another key under our key id", testing::with_key_id_of(other.sign(file), ours.public_key()), file, mismatch},
      {"our signature under another key id", testing::with_key_id_of(good, other.public_key()), file, other_key},
      {"trusted comment changed",
       testing::rewrite_signature(good, [](auto& lines) { lines[2] = "trusted comment: timestamp:1\tfile:velkaris"; }),
       file, comment},
      {"global signature changed",
       testing::rewrite_signature(good, [](auto& lines) {
         // The global signature covers the signature together with the trusted comment, so damage
         // to it is reported as an altered comment although the comment itself is unchanged.
         std::string raw = testing::unbase64(lines[3]);
         raw[10] ^= 1;
         lines[3] = testing::base64(raw);
       }),
       file, comment},
      {"prehashed mark turned legacy", with_algorithm(good, 'd'), file, legacy},
      // A genuine signature relabelled, with the digest it covers served as the file: it would verify.
      {"relabelled legacy over the digest", with_algorithm(good, 'd'), digest_of(file), legacy},
      {"a foreign byte in the signature line", line(1, with_foreign_byte), file, malformed},
      {"a foreign byte in the global signature line", line(3, with_foreign_byte), file, malformed},
      {"a foreign byte in the file's base64", with_foreign_byte(good), file, malformed},
      {"an unused bit set in the global signature line", line(3, with_unused_bit), file, malformed},
      {"the signature line unpadded", line(1, [](std::string text) { return text.substr(0, text.find('=')); }),
       file, malformed},
      {"a blank in the signature line", line(1, [](std::string text) { return text.insert(4, " "); }), file,
       malformed},
      {"the file's base64 unpadded", good.substr(0, good.find('=')), file, malformed},
      {"the file's base64 with a line break", good.substr(0, 40) + "\n" + good.substr(40), file, malformed},
      {"unknown algorithm", with_algorithm(good, 'X'), file, malformed},
      {"three lines", testing::rewrite_signature(good, [](auto& lines) { lines.pop_back(); }), file, malformed},
      {"not base64", "not base64!", file, malformed},
      {"the raw file, not base64", testing::unbase64(good), file, malformed},
      {"empty", "", file, malformed},
  };
  for (const Case& c : cases) EXPECT_EQ(verify(c.signature, c.data), c.expected) << c.what;
}

// The setting is the base64 of a whole key file: a comment line followed by a line that is itself
// base64. The bad values break one layer at a time, and they must all give the same message.
TEST_F(Minisign, ReadsOnlyAWholePublicKeyFile) {
  EXPECT_TRUE(minisign::read_public_key(ours.public_key()));
  // Padded base64 of this length stands for 112 to 114 bytes, the comment line and the key line
  // together.
  EXPECT_EQ(ours.public_key().size(), 152u);
  const std::string pub = testing::unbase64(ours.public_key());
  // The key line is 56 digits, which is 42 bytes: two for the algorithm, eight for the key id and
  // 32 for the key.
  const std::string key_line = pub.substr(pub.find('\n') + 1, 56);
  const std::string setting = ours.public_key();
  // Damages the inner base64 and then encodes the file properly again, so the outer layer decodes
  // without complaint and the refusal has to come from reading the key line.
  const std::string foreign_line = pub.substr(0, pub.find('\n') + 1) + with_foreign_byte(key_line) + "\n";
  // Among them are the key line without its file, a file cut three bytes short, extra padding,
  // blanks around the setting, a key line of 32 bytes instead of 42, a signature in place of a
  // key, and an empty setting.
  for (const std::string& bad : {key_line, testing::base64(key_line), testing::base64(pub.substr(0, pub.size() - 3)),
                                 with_foreign_byte(setting), testing::base64(foreign_line), setting + "==",
                                 setting + "\n", " " + setting,
                                 testing::base64("untrusted comment: x\n" + testing::base64("Ed" + std::string(30, 'k')) + "\n"),
                                 ours.sign(file), std::string()}) {
    auto key = minisign::read_public_key(bad);
    ASSERT_FALSE(key) << bad;
    EXPECT_EQ(key.error(), "The update signature key is not a valid minisign public key.");
  }
}

// ---- the shell commands over an https peer ----

// The answer as one comparable text: "ok: JSON" or the message.
std::string shown(const Result<Json>& answer) { return answer ? "ok: " + json::dump(*answer) : answer.error(); }

// Joins a real https peer, a signer, an executable to replace and the commands under test. A test
// sets what the peer serves and sends commands through `call`, which runs the loop until the
// answer comes; events and restarts are recorded on the way. Everything lies under one temporary
// folder, so what a refusal leaves behind can be seen.
class ShellCommands : public ::testing::Test {
 protected:
  ShellCommands() {
    // TMPDIR points here, so the folder has to exist before a download could want it.
    fs::create_directories(downloads);
    // The uncommon mode 0751 lets a test see that an install carries the old file's mode over; a
    // default such as 0755 could be right by chance.
    write_file(executable, old_executable, 0751);
    // The updater fills the three placeholders in. With the version set below, a request goes to
    // /updates/v1/linux/x86_64/0.2.4, the path on which the tests place their replies.
    settings.endpoint = peer.url("/updates/v1/{{target}}/{{arch}}/{{current_version}}");
    settings.public_key = signer.public_key();
    settings.current_version = "0.2.4";
    // The peer's certificate comes from the test's own authority, which the system does not know.
    // Without this file each connection would fail on the certificate.
    settings.test_ca_file = authority.file;
  }

  // Built on first use, so a test can still change `settings` or `judged_as` in its first lines. A
  // test that changes the settings later resets `commands_`, and the next call builds a new
  // object, whose handles start again from 1.
  Commands& commands() {
    if (!commands_) {
      commands_ = std::make_unique<Commands>(
          updater::Setup{settings, executable, [this] { return ++restarts, Status(); }, judged_as},
          updater::Host{.post = [this](std::function<void()> task) { loop.post(std::move(task)); },
               .emit = [this](std::string_view name, const Json& payload) {
                 // Kept in the order they were emitted, with name and payload together, because
                 // the tests check the sequence as well as the content.
                 events.push_back(Json{{"event", name}, {"payload", payload}});
               }});
    }
    return *commands_;
  }

  // Turns the callback form of `handle` into a plain return value. The answer may arrive from work
  // posted to the loop, so the loop runs until it is there or 60 seconds have passed.
  Result<Json> call(std::string_view name, const Json& args = Json::object()) {
    std::optional<Result<Json>> answer;
    commands().handle(name, args, [&](Result<Json> result) { answer = std::move(result); });
    // What the commands post runs on the test's thread, as on the window's main loop.
    EXPECT_TRUE(loop.run_until([&] { return answer.has_value(); }, TaskLoop::Clock::now() + std::chrono::seconds(60)))
        << name;
    // After a timeout the failure is already recorded. Returning an error in place of the missing
    // answer lets the caller's own comparison fail as well, without reading an empty optional.
    return answer.value_or(fail("no answer"));
  }

  // The endpoint offers `version` with its file at `path` and `signature`.
  void offer(const std::string& version, const std::string& path, const std::string& signature) {
    offer_at(version, peer.url(path), signature);
  }
  // The same with the file at any address.
  void offer_at(const std::string& version, const std::string& address, const std::string& signature) {
    // The path is the endpoint with its placeholders filled for this platform and version 0.2.4,
    // so it fits only while a test leaves `current_version` alone. The date and the notes are
    // fixed because the check hands them on to the window.
    peer.serve("/updates/v1/linux/x86_64/0.2.4",
               json::dump(Json{{"version", version}, {"notes", "Fixes."}, {"pub_date", "2025-12-16T12:00:00Z"},
                               {"url", address}, {"signature", signature}}),
               200, "application/json");
  }

  // `from` answers with a redirect to `to`.
  void redirect(const std::string& from, const std::string& to) {
    // The handler keeps its own copy of `to`, since it runs when a request comes, after this
    // function has returned. The reply has a body too, so a client that does not follow the
    // redirect would take \"moved\" for the content.
    peer.route(from, [to](const httplib::Request&, httplib::Response& response) {
      response.status = 302;
      response.set_header("Location", to);
      response.set_content("moved", "text/plain");
    });
  }

  // The updater's own download of what the endpoint offers, outside the commands.
  Download download_offered() {
    auto updater = Updater::build(settings, std::nullopt);
    EXPECT_TRUE(updater) << updater.error();
    auto release = updater->check();
    // Two layers are tested: the outer one is empty when the check failed, the inner one when
    // there is no newer release.
    EXPECT_TRUE(release && *release);
    auto download = updater->download(**release, std::nullopt, {});
    EXPECT_TRUE(download) << download.error();
    // The download owns the open file that holds its bytes, so it is moved out to the caller.
    return std::move(*download);
  }

  // Nothing is left in the temporary folder, and the executable's folder holds the executable only.
  void expect_nothing_left() {
    // An install that writes a new file beside the executable and breaks off would show here as a
    // second name, and an abandoned download as an entry in the temporary folder.
    EXPECT_TRUE(fs::is_empty(downloads));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(executable.parent_path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"velkaris"});
  }

  // The order of the members matters. The folder comes first because the paths, the authority and
  // the signer are made inside it, and the authority comes before the peer that takes its
  // certificate from it.
  TempDir dir;
  const fs::path downloads = dir / "tmp";
  // Points temporary files at the test's own folder, so that `expect_nothing_left` can look for
  // leftovers without seeing those of other programs.
  testing::ScopedEnv tmpdir{"TMPDIR", downloads.string()};
  const fs::path executable = dir / "app" / "velkaris";
  const std::string old_executable = "#!/bin/sh\necho 0.2.4\n";
  testing::TestAuthority authority{dir.path()};
  testing::UpdatePeer peer{authority};
  Signer signer{dir.path(), "ours"};
  Settings settings;
  std::optional<Identity> judged_as;  // whose rights the commands' install is judged by
  TaskLoop loop;
  std::vector<Json> events;
  int restarts = 0;
  // Declared last so that it is destroyed first: its callbacks post to `loop` and write to
  // `events` and `restarts`, which must still exist while it shuts down.
  std::unique_ptr<Commands> commands_;
};

// The whole way of a good update: the check makes handle 1, the download reports its progress and
// leaves the executable alone, and the install replaces it once. Afterwards the handle can still
// be closed, but no longer used to download or install.
TEST_F(ShellCommands, OffersDownloadsWithProgressAndInstallsAVerifiedUpdate) {
  const std::string file = artifact(300'000);
  peer.serve("/files/velkaris-0.3.0", file);

  const std::string signature = signer.sign(file);
  offer("0.3.0", "/files/velkaris-0.3.0", signature);

  auto found = call("plugin:updater|check", {{"timeout", 15000}});
  ASSERT_TRUE(found) << found.error();
  // The reply as the service sent it. The answer carries it whole under rawJson, beside the
  // renamed fields: notes becomes body and pub_date becomes date.
  const Json raw{{"version", "0.3.0"}, {"notes", "Fixes."}, {"pub_date", "2025-12-16T12:00:00Z"},
                 {"url", peer.url("/files/velkaris-0.3.0")}, {"signature", signature}};
  EXPECT_EQ(json::dump(*found), json::dump(Json{{"rid", 1},
                                                {"currentVersion", "0.2.4"},
                                                {"version", "0.3.0"},
                                                {"date", "2025-12-16T12:00:00Z"},
                                                {"body", "Fixes."},
                                                {"rawJson", raw},
                                                {"installable", true}}));
  // Shows that the placeholders of the endpoint were replaced before the request was sent.
  EXPECT_EQ(peer.asked().front(), "/updates/v1/linux/x86_64/0.2.4");

  ASSERT_EQ(shown(call("plugin:updater|download", {{"rid", 1}, {"timeout", 120000}})), "ok: null");
  // The least a download can report: started, one piece of progress and finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(json::dump(events.front()),
            json::dump(Json{{"event", "update-download"},
                            {"payload", {{"rid", 1}, {"event", "started"}, {"contentLength", file.size()}}}}));
  EXPECT_EQ(json::dump(events.back()),
            json::dump(Json{{"event", "update-download"}, {"payload", {{"rid", 1}, {"event", "finished"}}}}));
  std::uint64_t sum = 0;
  // Leaves out the first and the last event, which were checked above. Writing the bound as `i + 1
  // < size` avoids subtracting from an unsigned size.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i]["payload"]["event"], "progress");
    EXPECT_EQ(events[i]["payload"]["rid"], 1);
    sum += events[i]["payload"]["chunkLength"].get<std::uint64_t>();
  }
  // Each progress event gives the length of its own chunk and not a running total, so the lengths
  // must add up to the 300,000 bytes of the file.
  EXPECT_EQ(sum, file.size());
  // More than four events means at least three chunks between started and finished.
  EXPECT_GT(events.size(), 4u) << "a 300 kB file comes in several chunks";
  EXPECT_EQ(read_file(executable), old_executable) << "a download alone changes nothing";

  ASSERT_EQ(shown(call("plugin:updater|install", {{"rid", 1}})), "ok: null");
  EXPECT_EQ(read_file(executable), file);
  // The new file has the mode of the one it replaced, here 0751, so it stays executable for the
  // same users.
  EXPECT_EQ(testing::mode_of(executable), 0751u);
  // The install used the handle up.
  write_file(executable, old_executable, 0751);
  EXPECT_EQ(shown(call("plugin:updater|install", {{"rid", 1}})), "这个更新已经安装过了。");
  EXPECT_EQ(shown(call("plugin:updater|download", {{"rid", 1}})), "This update has already been installed.");
  EXPECT_EQ(read_file(executable), old_executable);
  // An installed update keeps its handle until it is closed; closing is what gives it back.
  EXPECT_EQ(shown(call("plugin:resources|close", {{"rid", 1}})), "ok: null");
  EXPECT_EQ(shown(call("plugin:process|restart")), "ok: null");
  EXPECT_EQ(restarts, 1);
  expect_nothing_left();
}

// Having no update is an answer and not an error. The signatures here fit the text \"x\" and no
// file is served, since the version alone decides. A pre-release such as 0.2.4-rc.1 ranks below
// 0.2.4 in semantic versioning and so is not newer.
TEST_F(ShellCommands, AnswersNullWithoutANewerRelease) {
  struct Case {
    const char* what;
    std::function<void()> serve;
  } cases[] = {
      {"204", [&] { peer.serve("/updates/v1/linux/x86_64/0.2.4", "", 204); }},
      {"the same version", [&] { offer("0.2.4", "/f", signer.sign("x")); }},
      {"an older version", [&] { offer("0.2.3", "/f", signer.sign("x")); }},
      {"a pre-release of the same version", [&] { offer("0.2.4-rc.1", "/f", signer.sign("x")); }},
  };
  for (const Case& c : cases) {
    c.serve();
    EXPECT_EQ(shown(call("plugin:updater|check")), "ok: null") << c.what;
  }
  // A null answer must not leave a handle behind, because the window would never learn its number
  // and could not close it.
  EXPECT_EQ(commands().resources()->size(), 0u);
}

TEST_F(ShellCommands, ReadsTheFeedFormAndRefusesRepliesThatAreNoRelease) {
  const std::string path = "/updates/v1/linux/x86_64/0.2.4";
  // The other form of reply, in which one document lists the files of several platforms. It has
  // null notes and no date, and both must reach the window as null.
  auto feed = [&](Json platforms) {
    return json::dump(Json{{"version", "0.3.0"}, {"notes", nullptr}, {"platforms", std::move(platforms)}});
  };
  // An entry for another platform stands first, so taking the first one would pick the wrong file.
  peer.serve(path, feed({{"darwin-aarch64", {{"url", peer.url("/mac")}, {"signature", "m"}}},
                         {"linux-x86_64", {{"url", peer.url("/linux")}, {"signature", "s"}}}}));
  auto found = call("plugin:updater|check");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["date"], nullptr);
  EXPECT_EQ((*found)["body"], nullptr);
  EXPECT_EQ((*found)["rid"], 1);

  const std::string no_release = "The update service's reply does not describe a release.";
  // Each reply breaks one requirement and has its own message where the cause can be told. A
  // repeated key is refused outright, though many JSON readers would quietly keep the last value.
  // The oversized reply is reply_limit + 1 blanks, one byte more than allowed.
  struct Case {
    const char* what;
    std::string body;
    int status;
    std::string expected;
  } cases[] = {
      {"no entry for this platform", feed({{"darwin-aarch64", {{"url", peer.url("/mac")}, {"signature", "m"}}}}), 200,
       "The update service offers no release for linux-x86_64."},
      {"platforms not an object", feed(Json::array()), 200, "The update service offers no release for linux-x86_64."},
      {"a version with a v", R"({"version":"v0.3.0","url":"https://127.0.0.1/f","signature":"s"})", 200,
       "The update service offered a version that is not a valid semantic version."},
      {"no version", R"({"url":"https://127.0.0.1/f","signature":"s"})", 200, no_release},
      {"no signature", R"({"version":"0.3.0","url":"https://127.0.0.1/f"})", 200, no_release},
      {"notes not a text", R"({"version":"0.3.0","notes":1,"url":"https://127.0.0.1/f","signature":"s"})", 200,
       no_release},
      {"an http download", R"({"version":"0.3.0","url":"http://127.0.0.1/f","signature":"s"})", 200,
       "The update's download address must be an https address."},
      {"an array", "[]", 200, no_release},
      {"not JSON", "<html>", 200, "The update service's reply is not valid JSON."},
      {"a repeated key", R"({"version":"0.3.0","version":"0.3.1"})", 200, "The update service's reply is not valid JSON."},
      {"too large", std::string(reply_limit + 1, ' '), 200, "The update service's reply is larger than 1048576 bytes."},
      {"a server error", "{}", 503, "The update service answered with HTTP status 503."},
  };
  for (const Case& c : cases) {
    peer.serve(path, c.body, c.status, "application/json");
    EXPECT_EQ(shown(call("plugin:updater|check")), c.expected) << c.what;
  }
  // The one handle is that of the good reply at the start; none of the refused replies made
  // another.
  EXPECT_EQ(commands().resources()->size(), 1u);
  EXPECT_EQ(read_file(executable), old_executable);
  expect_nothing_left();
}

// Both the check and the download are redirected once and still succeed, and the signature is
// checked on the file that finally arrives. After that the endpoint is turned to an http address
// and then to itself.
TEST_F(ShellCommands, FollowsRedirectsToHttpsAddressesOnly) {
  const std::string file = artifact(70'000);
  peer.serve("/assets/velkaris", file);
  redirect("/download/latest/velkaris", peer.url("/assets/velkaris"));
  offer("0.3.0", "/download/latest/velkaris", signer.sign(file));
  // Takes the place of the reply that `offer` has just set on the same path, so the release now
  // comes from /current.json.
  redirect("/updates/v1/linux/x86_64/0.2.4", peer.url("/current.json"));
  peer.serve("/current.json",
             json::dump(Json{{"version", "0.3.0"}, {"url", peer.url("/download/latest/velkaris")}, {"signature", signer.sign(file)}}));
  ASSERT_TRUE(call("plugin:updater|check"));
  ASSERT_EQ(shown(call("plugin:updater|download", {{"rid", 1}})), "ok: null");
  // The redirect has a body of its own, the five bytes of \"moved\", so a length taken from the
  // first reply would be wrong.
  EXPECT_EQ(events.front()["payload"]["contentLength"], file.size()) << "the length of the final reply";
  ASSERT_EQ(shown(call("plugin:updater|install", {{"rid", 1}})), "ok: null");
  EXPECT_EQ(read_file(executable), file);

  redirect("/updates/v1/linux/x86_64/0.2.4", "http://127.0.0.1:1/current.json");
  EXPECT_EQ(shown(call("plugin:updater|check")), "The update service redirected to an address that is not https.");
  // The address is a bare path, which has to be resolved against the current one, and it leads
  // back to itself. Only the count of redirects ends this.
  redirect("/updates/v1/linux/x86_64/0.2.4", "/updates/v1/linux/x86_64/0.2.4");
  EXPECT_EQ(shown(call("plugin:updater|check")), "The update service redirected more than 5 times.");
}

// Goes through the same kinds of refusal twice, first for the check and then for the download,
// because the two name different parties in their messages. An address that nobody answers has a
// message of its own, so a bad certificate is not taken for an outage.
TEST_F(ShellCommands, TellsEachRefusedConnectionFromAnOutage) {
  const std::string file = artifact(20'000);
  const std::string signature = signer.sign(file);
  peer.serve("/file", file);
  // `hops` redirects from `from`, through /hop1 … /hop(hops-1), ending at `to`.
  auto chain = [&](const std::string& from, int hops, const std::string& to) {
    // Sets up exactly `hops` redirects. With 3 they are `from` to /hop1, /hop1 to /hop2 and /hop2
    // to `to`; with 1 the loop does nothing and `from` leads straight to `to`. Chains share the
    // /hop paths, so a later chain changes an earlier one.
    std::string at = from;
    for (int i = 1; i < hops; ++i) {
      redirect(at, peer.url("/hop" + std::to_string(i)));
      at = "/hop" + std::to_string(i);
    }
    redirect(at, to);
  };
  // A folder of its own keeps the files of the second authority apart from those of the trusted
  // one.
  fs::create_directories(dir / "stranger");
  testing::TestAuthority stranger_authority(dir / "stranger");
  testing::UpdatePeer stranger(stranger_authority);  // a certificate from an authority nobody trusts
  testing::UpdatePeer elsewhere(authority.tls_server_for("DNS:updates.example"));  // trusted, for another host
  stranger.serve("/file", file);
  elsewhere.serve("/file", file);

  const std::string endpoint = "/updates/v1/linux/x86_64/0.2.4";
  // The same release is served by all three peers, so that a case can differ only in the
  // connection and not in the reply.
  const std::string release = json::dump(Json{{"version", "0.3.0"}, {"url", peer.url("/file")}, {"signature", signature}});
  peer.serve("/release.json", release, 200, "application/json");
  stranger.serve(endpoint, release, 200, "application/json");
  elsewhere.serve(endpoint, release, 200, "application/json");
  struct Case {
    const char* what;
    std::function<void()> set_up;
    std::string expected;
  } cases[] = {
      {"a redirect to http", [&] { redirect(endpoint, "http://127.0.0.1:1/release.json"); },
       "The update service redirected to an address that is not https."},
      {"a redirect to a file", [&] { redirect(endpoint, "file:///etc/passwd"); },
       "The update service redirected to an address that is not https."},
      {"five redirects", [&] { chain(endpoint, 5, peer.url("/release.json")); }, "ok"},
      {"a sixth redirect", [&] { chain(endpoint, 6, peer.url("/release.json")); },
       "The update service redirected more than 5 times."},
      {"an untrusted certificate", [&] { settings.endpoint = stranger.url(endpoint); },
       "The certificate of the update service is not signed by an authority this computer trusts."},
      {"a certificate for another host", [&] { settings.endpoint = elsewhere.url(endpoint); },
       "The certificate of the update service was issued for another host."},
      {"no service", [&] { settings.endpoint = "https://127.0.0.1:1/updates"; },
       "The update service could not be reached or did not answer in time."},
  };
  // Kept because some cases replace the endpoint, and the next case must not inherit that.
  const std::string ours = settings.endpoint;
  for (const Case& c : cases) {
    // The order counts: the usual endpoint comes back first, then the case may change it, and the
    // commands are dropped last so that `call` builds them from the settings as they now stand.
    settings.endpoint = ours;
    c.set_up();
    commands_.reset();
    auto found = call("plugin:updater|check");
    EXPECT_EQ(found ? "ok" : found.error(), c.expected) << c.what;
  }

  settings.endpoint = ours;
  commands_.reset();
  // Here the check succeeds through the trusted peer, and only the address of the file is at
  // fault.
  struct DownloadCase {
    const char* what;
    std::string address;
    std::string expected;
  } downloads_of[] = {
      {"a redirect to http", peer.url("/to-http"), "The update's server redirected to an address that is not https."},
      {"a redirect to a file", peer.url("/to-file"), "The update's server redirected to an address that is not https."},
      {"a sixth redirect", peer.url("/six"), "The update's server redirected more than 5 times."},
      {"an untrusted certificate", stranger.url("/file"),
       "The certificate of the update's server is not signed by an authority this computer trusts."},
      {"a certificate for another host", elsewhere.url("/file"),
       "The certificate of the update's server was issued for another host."},
      {"no server", "https://127.0.0.1:1/file", "The update's server could not be reached or did not answer in time."},
  };
  redirect("/to-http", "http://127.0.0.1:1/file");
  redirect("/to-file", "file:///etc/passwd");
  // Must come after the checks above, since it lays its own redirects over the /hop paths they
  // used.
  chain("/six", 6, peer.url("/file"));
  for (const DownloadCase& d : downloads_of) {
    offer_at("0.3.0", d.address, signature);
    auto found = call("plugin:updater|check");
    ASSERT_TRUE(found) << found.error();
    // One set of commands serves the whole loop, so each check gives a new number and the handle
    // is taken from its answer.
    EXPECT_EQ(shown(call("plugin:updater|download", {{"rid", (*found)["rid"]}})), d.expected) << d.what;
  }
  EXPECT_EQ(read_file(executable), old_executable);
  expect_nothing_left();
}

// The form of the endpoint and of the key is tested before a connection is made. The last case has
// both in the right form and fails only because nobody listens on the port, which shows that the
// earlier messages come from the form.
TEST_F(ShellCommands, RefusesAnEndpointOrKeyOfTheWrongForm) {
  struct Case {
    std::string endpoint;
    std::string key;
    std::string expected;
  } cases[] = {
      {"http://127.0.0.1:1/updates", signer.public_key(), "The update endpoint must be an https address."},
      {"ftp://127.0.0.1/updates", signer.public_key(), "The update endpoint must be an https address."},
      {"not an address", signer.public_key(), "The update endpoint is not a valid address."},
      {"https://127.0.0.1:1/updates", "", "The update signature key is not a valid minisign public key."},
      {"https://127.0.0.1:1/updates", signer.public_key(),
       "The update service could not be reached or did not answer in time."},
  };
  for (const Case& c : cases) {
    settings.endpoint = c.endpoint;
    settings.public_key = c.key;
    // The commands hold what they were built with, so a new endpoint or key takes effect only in a
    // new object.
    commands_.reset();
    EXPECT_EQ(shown(call("plugin:updater|check")), c.expected) << c.endpoint;
  }
  EXPECT_EQ(read_file(executable), old_executable);
  expect_nothing_left();
}

// Two ways in which a peer can hang: never answering at all, and stopping in the middle of a body.
// Each has half a second.
TEST_F(ShellCommands, ChecksAndDownloadsEndWithinTheirTimeout) {
  peer.serve_silence("/updates/v1/linux/x86_64/0.2.4");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(shown(call("plugin:updater|check", {{"timeout", 500}})),
            "The update service could not be reached or did not answer in time.");

  offer("0.3.0", "/stalls", signer.sign(artifact(1000)));
  // The handle from this check is number 1, because the check that timed out made none.
  ASSERT_TRUE(call("plugin:updater|check"));
  // Announces 1000 bytes and sends 100, so the connection opens well and the timeout has to cover
  // the body as well. The message therefore differs from that of a service that never answered.
  peer.serve_stalled("/stalls", 1000, artifact(100));
  EXPECT_EQ(shown(call("plugin:updater|download", {{"rid", 1}, {"timeout", 500}})),
            "The update's download broke off or did not finish in time.");
  // A wide margin over the two half seconds for a slow machine, yet well below the 60 seconds that
  // `call` would wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // The part that did arrive must not count as a download.
  EXPECT_EQ(shown(call("plugin:updater|install", {{"rid", 1}})), "更新还没有下载，无法安装。");
  EXPECT_EQ(read_file(executable), old_executable);
  expect_nothing_left();
}

// Each case passes the check, since the check does not verify the signature. The download has to
// refuse it with the expected message, and an install on the same handle must then find nothing to
// install.
TEST_F(ShellCommands, NeverInstallsADownloadThatFailsAnyCheck) {
  const std::string file = artifact(200'000);
  std::string tampered = file;
  tampered[123'456] ^= 0x20;
  Signer other(dir.path(), "other");
  const std::string signature = signer.sign(file);
  const std::string legacy = "The update's signature is in the legacy form, which this application does not accept.";
  const std::string malformed = "The update's signature is not a minisign signature.";
  // The trusted comment has to name the product, the version offered and the platform, each parted
  // by one blank. This ties a genuine signature to one release: an old file signed for 0.2.3 and
  // offered as 9.9.9 has a valid signature and is still refused.
  auto not_for = [](const std::string& version) {
    return "The update's signature is not for version " + version + " on linux-x86_64, so it was not kept.";
  };
  // A case serves `served` at /file unless it brings its own `serve`. The large one announces 300
  // MiB, which is 314,572,800 bytes against a limit of 268,435,456, so it can be refused on the
  // announced length.
  struct Case {
    const char* what;
    std::string served;
    std::string signature;
    std::function<void()> serve;
    std::string expected;
    // The version the service claims. Only cases where the claim and the signed comment must
    // differ set it.
    std::string offered = "0.3.0";
  } cases[] = {
      {"a tampered file", tampered, signature, nullptr, "The downloaded update does not match its signature."},
      {"a relabelled legacy signature with the digest served as the file", digest_of(file),
       with_algorithm(signature, 'd'), nullptr, legacy},
      {"a legacy signature", file, signer.sign_legacy(file), nullptr, legacy},
      {"a foreign byte in the signature line", file,
       testing::rewrite_signature(signature, [](auto& lines) { lines[1] = with_foreign_byte(lines[1]); }), nullptr,
       malformed},
      {"a genuine old release offered as newer", file, signer.sign(file, testing::release_comment("0.2.3")), nullptr,
       not_for("9.9.9"), "9.9.9"},
      {"the release of another version", file, signer.sign(file, testing::release_comment("0.3.1")), nullptr,
       not_for("0.3.0")},
      {"a release for another platform", file, signer.sign(file, testing::release_comment("0.3.0", "darwin-aarch64")),
       nullptr, not_for("0.3.0")},
      {"the platform without its architecture", file, signer.sign(file, "velkaris 0.3.0 linux"), nullptr,
       not_for("0.3.0")},
      {"another product", file, signer.sign(file, "other 0.3.0 linux-x86_64"), nullptr, not_for("0.3.0")},
      {"a trailing blank", file, signer.sign(file, testing::release_comment() + " "), nullptr, not_for("0.3.0")},
      {"two blanks", file, signer.sign(file, "velkaris  0.3.0 linux-x86_64"), nullptr, not_for("0.3.0")},
      {"minisign's own comment", file, signer.sign(file, "timestamp:1765900000\tfile:velkaris\thashed"), nullptr,
       not_for("0.3.0")},
      {"a version offered with build metadata", file, signer.sign(file), nullptr, not_for("0.3.0+1"), "0.3.0+1"},
      {"a signature by another key", file, other.sign(file), nullptr,
       "The update was signed with another key than the one this application trusts."},
      {"another key's signature under our key id", file, testing::with_key_id_of(other.sign(file), signer.public_key()),
       nullptr, "The downloaded update does not match its signature."},
      {"a wrong key id", file, testing::with_key_id_of(signature, other.public_key()), nullptr,
       "The update was signed with another key than the one this application trusts."},
      {"a changed trusted comment", file,
       testing::rewrite_signature(signature, [](auto& lines) { lines[2] += "\tversion:9.9.9"; }), nullptr,
       "The trusted comment of the update's signature has been altered."},
      {"a broken signature", file, "c2lnbmF0dXJl", nullptr, "The update's signature is not a minisign signature."},
      {"a 300 MiB file announced", "", signature, [&] { peer.serve_stalled("/file", 300u << 20); },
       "The update is larger than 256 MiB, so it was not downloaded."},
      {"an error page", "", signature, [&] { peer.serve("/file", "<html>not found</html>", 404, "text/html"); },
       "The update's server answered with HTTP status 404."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.serve) {
      c.serve();
    } else {
      peer.serve("/file", c.served);
    }
    offer(c.offered, "/file", c.signature);
    auto found = call("plugin:updater|check");
    ASSERT_TRUE(found) << found.error();
    const Json rid = (*found)["rid"];
    events.clear();
    // The whole answer is compared, so a case that is refused for another reason than the one it
    // was written for fails too.
    EXPECT_EQ(shown(call("plugin:updater|download", {{"rid", rid}, {"timeout", 120000}})), c.expected);
    // Shows that the refused bytes were not kept under the handle: the install sees an update that
    // was never downloaded.
    EXPECT_EQ(shown(call("plugin:updater|install", {{"rid", rid}})), "更新还没有下载，无法安装。");
    EXPECT_EQ(read_file(executable), old_executable);
    EXPECT_EQ(testing::mode_of(executable), 0751u);
    expect_nothing_left();
  }
}

// Between the check of the signature and the install, the bytes lie in an open file. The test
// first tries the ways of changing that file, and then hands the install files whose bytes are not
// the signed ones.
TEST_F(ShellCommands, InstallsOnlyTheBytesItVerified) {
  const std::string file = artifact(50'000);
  peer.serve("/file", file);
  offer("0.3.0", "/file", signer.sign(file));
  Download download = download_offered();
  // Borrowed from the download, which still owns and closes it.
  const int fd = download.file.get();

  // Nothing changes the verified bytes: not its own descriptor, not one opened anew through /proc, not a
  // shared writable mapping, not a change of length.
  EXPECT_LT(::pwrite(fd, "X", 1, 0), 0);
  // Shrinking the file and growing it are stopped by different seals, so both are tried: 10 bytes
  // is below the 50,000 of the file and 60,000 above.
  EXPECT_NE(::ftruncate(fd, 10), 0);
  EXPECT_NE(::ftruncate(fd, 60'000), 0);
  EXPECT_EQ(::mmap(nullptr, file.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED);
  // Opening through /proc gives a new descriptor asking for write access. The open itself may be
  // refused, which is fine; if it succeeds, the write must fail, because seals belong to the file
  // and not to one descriptor.
  UniqueFd reopened(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR));
  if (reopened.ok()) {
    EXPECT_LT(::pwrite(reopened.get(), "X", 1, 0), 0);
  }

  // A download whose bytes are not the ones checked is not installed, sealed or not.
  std::string tampered = file;
  tampered[4321] ^= 1;
  // Builds a download that has the genuine key and signature but one changed bit in its bytes.
  // MFD_ALLOW_SEALING is needed for the seals added below, since a memory file made without it
  // accepts none.
  auto forged = [&](bool sealed) {
    Download copy{UniqueFd(::memfd_create("forged", MFD_CLOEXEC | MFD_ALLOW_SEALING)), tampered.size(), download.key,
                  download.signature};
    EXPECT_EQ(::write(copy.file.get(), tampered.data(), tampered.size()), static_cast<ssize_t>(tampered.size()));
    if (sealed) {
      // The same kind of seals that keep a file from being written, shrunk or grown; the last one
      // stops further changes to the seals themselves.
      EXPECT_EQ(::fcntl(copy.file.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL), 0);
    }
    return copy;
  };
  // Without seals the install stops before the signature matters, as its message says. The sealed
  // copy passes that point and is refused for its signature, so the install checks the bytes again
  // and does not rely on the earlier check.
  Status unsealed = install(forged(false), executable);
  ASSERT_FALSE(unsealed);
  EXPECT_EQ(unsealed.error(), "下载的更新已不再受保护，为安全起见没有安装。");
  Status changed = install(forged(true), executable);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "下载的更新与签名不符，没有安装。");
  EXPECT_EQ(read_file(executable), old_executable);
  expect_nothing_left();

  // The genuine download still installs, so the refusals above were due to the forged files.
  ASSERT_TRUE(install(download, executable));
  EXPECT_EQ(read_file(executable), file);
}

TEST_F(ShellCommands, CountsTheBytesOfADownloadWithoutALength) {
  // Has to come before the first `call`, which builds the commands from these settings.
  settings.download_limit = 100'000;
  // One byte over the limit. A chunked reply announces no length, so the excess can be noticed
  // only by counting what arrives.
  const std::string file = artifact(100'001);
  peer.serve_chunked("/file", file);
  offer("0.3.0", "/file", signer.sign(file));
  ASSERT_TRUE(call("plugin:updater|check"));
  // The limit of this suite is 100,000 bytes, which reads as 0 MiB.
  EXPECT_EQ(shown(call("plugin:updater|download", {{"rid", 1}})), "The update is larger than 0 MiB, so it was not downloaded.");
  expect_nothing_left();

  // Exactly the limit, which is still allowed.
  const std::string fits = artifact(100'000);
  peer.serve_chunked("/file", fits);
  offer("0.3.0", "/file", signer.sign(fits));
  ASSERT_TRUE(call("plugin:updater|check"));
  events.clear();
  // Handle 2, because the check before the refused download took 1 and that handle was not closed.
  ASSERT_EQ(shown(call("plugin:updater|download", {{"rid", 2}})), "ok: null");
  // Without a length in the reply the window is told null, not 0, so it can tell an unknown size
  // from an empty file.
  EXPECT_EQ(events.front()["payload"]["contentLength"], nullptr);
  ASSERT_EQ(shown(call("plugin:updater|install", {{"rid", 2}})), "ok: null");
  EXPECT_EQ(read_file(executable), fits);
}

TEST_F(ShellCommands, LeavesTheExecutableWhenItsFolderCannotBeWritten) {
  const std::string file = artifact(10'000);
  peer.serve("/file", file);
  offer("0.3.0", "/file", signer.sign(file));
  const Download download = download_offered();

  const std::string expected = "没有写入 " + executable.parent_path().string() + " 的权限，无法安装更新。";
  if (::geteuid() == 0) {
    // The superuser writes anywhere: the install runs as an ordinary user in a child instead, who may
    // reach the executable's folder but not write it.
    fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
    // The child must be able to reach and list the folder, so that the missing right to write is
    // the one thing that stops it.
    fs::permissions(executable.parent_path(), fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
    // The child inherits the open file of the download, so it can install without fetching
    // anything again.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group goes first, because once the user id is dropped the process may no longer change
      // its group. Exit code 2 keeps a failed setup apart from a wrong answer, which gives 1.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      // The child leaves through _exit, which runs no destructors. Otherwise it would tear down
      // the fixture and the test's folder while the parent still uses them.
      Status installed = install(download, executable);
      ::_exit(!installed && installed.error() == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  } else {
    fs::permissions(executable.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    Status installed = install(download, executable);
    // Given back before the assertion, which may leave the test at once; without the write
    // permission the folder could not be cleaned up.
    fs::permissions(executable.parent_path(), fs::perms::owner_all);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), expected);
  }
  EXPECT_EQ(read_file(executable), old_executable);
  expect_nothing_left();
}

// Who "the user" of an installation is in these tests: the test's own ids, or, for a test run as the
// superuser (who may write anywhere), nobody, whose ids then judge it.
std::optional<Identity> judge() {
  // No identity means that the process is judged by its own ids.
  if (::geteuid() != 0) return std::nullopt;
  // 65534 is the usual number of nobody, both as user and as group.
  return Identity{65534, 65534};
}

// Makes `path` the user's (a superuser's test hands it to nobody; an ordinary one owns it already).
void hand_to_user(const fs::path& path) {
  if (auto who = judge()) {
    // May be a fatal assertion because the function returns void, but it ends only this function
    // and not the calling test.
    ASSERT_EQ(::chown(path.c_str(), who->uid, who->gid), 0) << path;
  }
}

TEST_F(ShellCommands, TellsWhetherThisUserMayReplaceTheExecutable) {
  // The test's folder is the superuser's own: others may pass through it to the folders below.
  fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
  const fs::path mine = dir / "mine";
  const fs::path administered = dir / "administered";
  const fs::path shared = dir / "shared";
  // The three folders hold the same executable and differ only in their owner and mode, which are
  // set below.
  for (const fs::path& folder : {mine, administered, shared}) {
    fs::create_directories(folder);
    write_file(folder / "velkaris", old_executable, 0755);
  }
  fs::create_directories(mine / "folder");
  // Both the folder and the file change hands. Replacing a file is an entry in its folder, so the
  // right to write the folder is what counts, and in a sticky folder the owner of the file counts
  // as well.
  hand_to_user(mine);
  hand_to_user(mine / "velkaris");
  // An administered folder the user may read and search but not write (for a superuser's test it stays
  // the superuser's; an ordinary user's test takes the write permission away from the owner).
  fs::permissions(administered, judge() ? fs::perms(0755) : fs::perms(0555));
  // A folder all may write, with the sticky bit, holding someone else's executable.
  fs::permissions(shared, fs::perms(01777));

  struct Case {
    const char* what;
    fs::path executable;
    std::string expected;  // "" when it may
    // Marks a case that needs a file owned by someone else, which only the superuser can arrange.
    bool needs_another_user = false;
  };
  // The messages tell apart a folder that cannot be written, a file that cannot be replaced, a
  // missing file and one under the package manager's care, since each asks something different of
  // the user. A folder in the executable's place counts as missing.
  const std::vector<Case> cases = {
      {"the user's own folder", mine / "velkaris", ""},
      {"a folder the user may not write", administered / "velkaris",
       "没有写入 " + administered.string() + " 的权限，无法安装更新。"},
      {"someone else's file in a sticky folder", shared / "velkaris",
       "没有替换 " + (shared / "velkaris").string() + " 的权限，无法安装更新。", true},
      {"no executable", mine / "gone", "找不到应用程序文件 " + (mine / "gone").string() + "，无法安装更新。"},
      {"a folder in its place", mine / "folder", "找不到应用程序文件 " + (mine / "folder").string() + "，无法安装更新。"},
      {"the package manager's", "/usr/bin/env", "应用由系统的软件包管理器安装，请通过软件包管理器更新。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_another_user && !judge()) continue;  // an ordinary user cannot make another user's files
    const Status possible = replaceable(c.executable, judge());
    EXPECT_EQ(possible ? std::string() : possible.error(), c.expected);
  }
  // Restores the write permission that an ordinary user's test took away, so that the folder can
  // be removed at the end.
  fs::permissions(administered, fs::perms(0755));
  // The superuser's own test judges as itself too: it may replace anything but the package manager's.
  if (judge()) {
    EXPECT_TRUE(replaceable(administered / "velkaris"));
    EXPECT_TRUE(replaceable(shared / "velkaris"));
    EXPECT_FALSE(replaceable("/usr/bin/env"));
    // A path below /usr/local is not taken for the package manager's: the answer is that the file
    // is missing.
    EXPECT_EQ(replaceable("/usr/local/bin/velkaris-none").error(),
              "找不到应用程序文件 /usr/local/bin/velkaris-none，无法安装更新。");
  }
}

// The right to replace the executable can change while the application runs, so it is looked at
// again on each check and once more on install. The test takes the right away between the download
// and the install.
TEST_F(ShellCommands, AnInstallThisUserMayNotMakeIsNeverOfferedAndRefusedWithItsReason) {
  const std::string file = artifact(10'000);
  peer.serve("/file", file);
  offer("0.3.0", "/file", signer.sign(file));
  fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(executable.parent_path(), fs::perms(0755));
  hand_to_user(executable.parent_path());
  // Set before the first call, which builds the commands with it.
  judged_as = judge();

  // The user may: the check says so, and the download is installable...
  auto found = call("plugin:updater|check");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ((*found)["installable"], true);
  EXPECT_TRUE(commands().replaceable());
  ASSERT_EQ(shown(call("plugin:updater|download", {{"rid", 1}})), "ok: null");
  // ...until the folder is no longer the user's: the next check says so, and the install gives the reason.
  if (judge()) {
    // The superuser's test gives the folder back to root, which leaves nobody without the right to
    // write it. An ordinary user owns the folder and instead drops the write permission.
    ASSERT_EQ(::chown(executable.parent_path().c_str(), 0, 0), 0);
  } else {
    fs::permissions(executable.parent_path(), fs::perms(0555));
  }
  const std::string reason = "没有写入 " + executable.parent_path().string() + " 的权限，无法安装更新。";
  // This check makes a handle of its own, while the install below uses handle 1, whose download
  // was complete and verified. What stops it is the folder alone.
  EXPECT_EQ((*call("plugin:updater|check"))["installable"], false);
  EXPECT_EQ(commands().replaceable().error(), reason);
  EXPECT_EQ(shown(call("plugin:updater|install", {{"rid", 1}})), reason);
  // Restored before the last checks so that the temporary folder can be cleaned up.
  fs::permissions(executable.parent_path(), fs::perms(0755));
  EXPECT_EQ(read_file(executable), old_executable);
  expect_nothing_left();
}

// A number that is never given out twice keeps a late command for a closed update from reaching a
// newer one. After 2 is closed, the next check gives 3.
TEST_F(ShellCommands, HandlesAreNumbersNeverReusedAndCheckedOnEveryCommand) {
  offer("0.3.0", "/file", signer.sign("x"));
  // Two checks that find the same release still make two handles, each to be closed by itself.
  for (int rid : {1, 2}) EXPECT_EQ((*call("plugin:updater|check"))["rid"], rid);
  EXPECT_EQ(shown(call("plugin:resources|close", {{"rid", 2}})), "ok: null");
  EXPECT_EQ((*call("plugin:updater|check"))["rid"], 3);
  const std::string unknown = "The resource handle 2 is unknown or already closed.";
  EXPECT_EQ(shown(call("plugin:resources|close", {{"rid", 2}})), unknown);
  EXPECT_EQ(shown(call("plugin:updater|download", {{"rid", 2}})), unknown);
  EXPECT_EQ(shown(call("plugin:updater|install", {{"rid", 2}})), "找不到这个更新，请重新检查更新。");

  // Arguments come from the window as JSON, so their type and range are checked by hand. A number
  // in quotes, a negative handle, a timeout of zero and a fraction are each refused, and the
  // message names the argument, the command and the kind of value that came.
  struct Case {
    const char* command;
    Json args;
    std::string expected;
  } cases[] = {
      {"plugin:resources|close", Json::object(), "missing required key `rid` for command `plugin:resources|close`"},
      {"plugin:updater|download", {{"rid", "1"}},
       "invalid args `rid` for command `plugin:updater|download`: invalid type: string \"1\", expected a resource handle"},
      {"plugin:updater|install", {{"rid", -1}},
       "invalid args `rid` for command `plugin:updater|install`: invalid type: integer `-1`, expected a resource handle"},
      {"plugin:updater|check", {{"timeout", 0}},
       "invalid args `timeout` for command `plugin:updater|check`: invalid type: integer `0`, expected a positive "
       "number of milliseconds"},
      {"plugin:updater|download", {{"rid", 1}, {"timeout", 1.5}},
       "invalid args `timeout` for command `plugin:updater|download`: invalid type: floating point `1.5`, expected "
       "a positive number of milliseconds"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(call(c.command, c.args)), c.expected) << c.command;
  // Commands that belong to other parts of the shell are not claimed here.
  EXPECT_FALSE(Commands::handles("plugin:window|show"));
}

TEST(RestartArguments, KeepEverythingButConfigurationLinks) {
  const std::vector<std::string> args = {"--gapplication-service", "velkaris://configure/codex?preset=x",
                                         "VELKARIS://configure", "velkaris-page://index.html", "notes.txt", "velkaris:"};
  EXPECT_EQ(platform::restart_arguments(args, "velkaris"),
            (std::vector<std::string>{"--gapplication-service", "velkaris-page://index.html", "notes.txt"}));
}

}  // namespace
}  // namespace velkaris::updater
