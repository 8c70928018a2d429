#pragma once
// The shell's updater: asks an update endpoint (or a release feed) whether a newer release exists,
// downloads it into an anonymous temporary file while reporting progress, checks its minisign signature
// against the built-in public key, and puts it in place of the running executable.
//
// Nothing but that temporary file is written before the signature holds; the file has no name, so it
// vanishes with its last descriptor on every failure and with the process.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "network/client.hpp"
#include "updater/minisign.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace velkaris::updater {

namespace fs = std::filesystem;

inline constexpr std::size_t reply_limit = 1'048'576;           // an endpoint's or feed's JSON reply
inline constexpr std::size_t download_limit = 256 * 1024 * 1024;  // an update's file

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

// A downloaded file whose signature held: an unlinked temporary file, read from its start.
struct Download {
  UniqueFd file;
  std::size_t size = 0;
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
  // and checks its signature. The verified file, or one sentence; on failure nothing is left behind.
  // Any thread.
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

// Puts the downloaded file in place of `executable`: a temporary file in the executable's own folder
// with the executable's permission bits, synced, then one rename over it. On failure the executable is
// untouched and no temporary file is left; "The folder … cannot be written, …" when the user may not
// write that folder. Any thread.
Status install(const Download& download, const fs::path& executable);

}  // namespace velkaris::updater
