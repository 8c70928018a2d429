#pragma once
// The shell's updater: asks an update endpoint (or a release feed) whether a newer release exists,
// downloads it into a sealed memory file while reporting progress, checks its minisign signature
// against the built-in public key, and puts it in place of the running executable.
//
// What a release's signature must say. Only minisign's prehashed form ("ED") is taken, and its trusted
// comment must be exactly
//
//     velkaris VERSION TARGET-ARCH
//
// with single spaces and nothing else: VERSION the version text the endpoint or feed offered, exactly
// as offered, and TARGET-ARCH the running platform as the feed's "platforms" names it (for example
// "velkaris 0.2.5 linux-x86_64"; signed with `minisign -S -s KEY -m FILE -t "velkaris 0.2.5
// linux-x86_64"`). The global signature covers the comment, so a genuine release cannot be offered as
// another version (an old one as newer) or for another platform.
//
// Nothing is written to disk before the signature holds: the download goes into a memory file that
// has no name and is sealed against every change before it is checked, so it vanishes with its last
// descriptor on every failure and with the process, and no process (not even one of the same user,
// through /proc) can change the bytes between the check and the install. The install checks the
// signature once more over exactly the bytes it writes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "base/json.hpp"
#include "network/client.hpp"
#include "updater/minisign.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace velkaris::updater {

namespace fs = std::filesystem;

inline constexpr std::size_t reply_limit = 1'048'576;           // an endpoint's or feed's JSON reply
inline constexpr std::size_t download_limit = 256 * 1024 * 1024;  // an update's file

// The trusted comment a release's signature must carry (form above): "velkaris VERSION TARGET-ARCH".
std::string release_comment(std::string_view version, std::string_view target, std::string_view arch);

struct Settings {
  // https only. "{{target}}", "{{arch}}" and "{{current_version}}" are filled in before the request.
  std::string endpoint;
  std::string public_key;  // base64 of a whole minisign public-key file (152 characters)
  std::string current_version;
  std::string target = "linux";
  std::string arch = "x86_64";
  std::size_t download_limit = updater::download_limit;
  std::optional<fs::path> test_ca_file;  // test harness only, as network::BuildOptions says
};

// One release the endpoint offers, newer than the running version.
struct Release {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;   // "pub_date" as given
  std::optional<std::string> notes;  // "notes"
  json::Json raw;                    // the reply's document, unchanged
  std::string url;                   // https
  std::string signature;             // base64 of the minisign signature file
};

// A downloaded file whose signature held: a memory file with no name, sealed against writes, growth,
// shrinking and further seals, with what it was checked against (so the install checks it again).
struct Download {
  UniqueFd file;
  std::size_t size = 0;
  minisign::PublicKey key;
  minisign::Signature signature;
};

// What a download reports while it runs, on the downloading thread: once `started` (with the length the
// server announced for the bytes as they arrive, when it gave one), then `chunk` with the lengths of
// consecutive pieces (together exactly the file's length), then `finished` when every byte is in
// (before the signature is checked).
struct Progress {
  std::function<void(std::optional<std::uint64_t> total)> started;
  std::function<void(std::size_t length)> chunk;
  std::function<void()> finished;
};

class Updater {
 public:
  // An updater for `settings` whose requests take at most `timeout` each (when given; a request with
  // no byte moving for 30 seconds is given up in any case). Requests follow up to five redirects, to
  // https addresses only. Fails with one sentence when the endpoint
  // is not an https address, the key is not a minisign public key, or the client cannot be set up.
  static Result<Updater> build(Settings settings, std::optional<std::chrono::milliseconds> timeout);

  // Asks the endpoint. 204, or a release whose version is not greater than the running one: none.
  // 200 with one release ({"version", "notes", "pub_date", "url", "signature"}, or a feed whose
  // "platforms" has the entry "TARGET-ARCH" with "url" and "signature"): that release. Every other
  // outcome fails with one sentence. Any thread.
  Result<std::optional<Release>> check() const;

  // Downloads the release within the size limit and `timeout` (when given), reporting to `progress`,
  // seals it and checks its signature and its trusted comment (the release's version and the running
  // platform). The verified file, or one sentence; on failure nothing is left behind. Any thread.
  Result<Download> download(const Release& release, std::optional<std::chrono::milliseconds> timeout,
                            const Progress& progress) const;

  const Settings& settings() const { return settings_; }

 private:
  Updater(Settings settings, network::Client client, minisign::PublicKey key,
          std::optional<std::chrono::milliseconds> timeout, std::string endpoint)
      : settings_(std::move(settings)), client_(std::move(client)), key_(key), timeout_(timeout),
        endpoint_(std::move(endpoint)) {}

  Settings settings_;
  network::Client client_;
  minisign::PublicKey key_;
  std::optional<std::chrono::milliseconds> timeout_;
  std::string endpoint_;  // with the placeholders filled in
};

// Whose rights an install is judged by: the process's own effective ids, unless a test tool names
// another user (a test running as the superuser, who may write anywhere, judges as an ordinary user).
struct Identity {
  uid_t uid;
  gid_t gid;
};

// Whether an update can be put in place of `executable` here, decided as the install would fail: the
// executable is a regular file that no package manager keeps (nothing below /usr but /usr/local), and
// its folder takes a new file and a rename from this user (searchable and writable for the effective
// ids, as the kernel judges the install; in a folder with the sticky bit, the executable or the folder
// is the user's). With `judged_as`, that user's ids judge it, in a child process that takes them. The
// reason otherwise, in one sentence in the page's language (the update row shows it). Any thread.
Status replaceable(const fs::path& executable, std::optional<Identity> judged_as = std::nullopt);

// Puts the downloaded file in place of `executable`: checks that it is replaceable (above), that the
// file is still sealed and that its signature holds over the very bytes to be written, then a temporary
// file in the executable's own folder with the executable's permission bits, synced, then one rename
// over it. On failure the executable is untouched and no temporary file is left, and the reason is one
// sentence in the page's language (the update row shows it). Any thread.
Status install(const Download& download, const fs::path& executable, std::optional<Identity> judged_as = std::nullopt);

}  // namespace velkaris::updater
