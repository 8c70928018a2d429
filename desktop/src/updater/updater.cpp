#include "updater/updater.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <span>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "config/files.hpp"
#include "network/bounded_json.hpp"
#include "base/semver.hpp"
#include "base/url.hpp"

namespace velkaris::updater {
namespace {

using json::Json;
using Clock = std::chrono::steady_clock;

// A request with no byte moving for this long is given up, with or without a timeout of its own.
constexpr std::chrono::seconds stall_limit{30};
// Release hosting answers downloads (and its "latest" addresses) with redirects; they are followed, to
// https addresses only, this many at most.
constexpr long redirect_limit = 5;
// Progress goes to the page in pieces of at least this size, or at least this often, not once per
// network read (which would be tens of thousands of events for a large file).
constexpr std::size_t chunk_bytes = 64 * 1024;
constexpr std::chrono::milliseconds chunk_interval{100};

constexpr std::string_view not_a_release = "The update service's reply does not describe a release.";

// Who a failed request went to, as the messages name it.
constexpr std::string_view service = "update service";
constexpr std::string_view server = "update's server";

// Why a request to `peer` got no reply, in one sentence: a refused redirect or certificate reads
// differently from an outage, so that a user can tell an attack from a network fault.
std::string no_reply(std::string_view peer, network::Failure failure) {
  switch (failure) {
    case network::Failure::protocol:
      return fmt::format("The {} redirected to an address that is not https.", peer);
    case network::Failure::too_many_redirects:
      return fmt::format("The {} redirected more than {} times.", peer, redirect_limit);
    case network::Failure::untrusted_certificate:
      return fmt::format("The certificate of the {} is not signed by an authority this computer trusts.", peer);
    case network::Failure::wrong_host:
      return fmt::format("The certificate of the {} was issued for another host.", peer);
    case network::Failure::unreachable:
      break;
  }
  return fmt::format("The {} could not be reached or did not answer in time.", peer);
}

bool is_https(std::string_view address) {
  auto parsed = url::parse(address);
  return parsed && parsed->scheme == "https";
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// An optional text of the release: absent and null are none; anything but a text is no release.
Result<std::optional<std::string>> optional_text(const Json& release, const char* key) {
  const auto found = release.find(key);
  if (found == release.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return fail(std::string(not_a_release));
  return std::optional<std::string>(found->get<std::string>());
}

Result<std::string> required_text(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return fail(std::string(not_a_release));
  return found->get<std::string>();
}

// The release a reply document offers, or none when it is not newer than the running version.
Result<std::optional<Release>> release_of(const Json& document, const Settings& settings) {
  if (!document.is_object()) return fail(std::string(not_a_release));
  auto version_text = required_text(document, "version");
  if (!version_text) return fail(version_text.error());
  const auto offered = semver::parse(*version_text);
  if (!offered) return fail("The update service offered a version that is not a valid semantic version.");
  const auto running = semver::parse(settings.current_version);
  if (!running) return fail("The running version is not a valid semantic version.");
  if (semver::compare(*offered, *running) != std::strong_ordering::greater) return std::optional<Release>();

  auto notes = optional_text(document, "notes");
  auto date = optional_text(document, "pub_date");
  if (!notes || !date) return fail(std::string(not_a_release));
  const Json* source = &document;
  if (const auto platforms = document.find("platforms"); platforms != document.end()) {
    const std::string name = settings.target + "-" + settings.arch;
    const auto entry = platforms->is_object() ? platforms->find(name) : platforms->end();
    if (!platforms->is_object() || entry == platforms->end() || !entry->is_object()) {
      return fail(fmt::format("The update service offers no release for {}.", name));
    }
    source = &*entry;
  }
  auto address = required_text(*source, "url");
  auto signature = required_text(*source, "signature");
  if (!address || !signature) return fail(std::string(not_a_release));
  if (!is_https(*address)) return fail("The update's download address must be an https address.");
  return std::optional<Release>(Release{settings.current_version, *version_text, std::move(*date),
                                        std::move(*notes), document, std::move(*address),
                                        std::move(*signature)});
}

// The length the server announced for the bytes as they arrive: Content-Length without a content coding.
std::optional<std::uint64_t> announced_length(const network::Reply& head) {
  if (head.header("content-encoding")) return std::nullopt;
  const auto length = head.header("content-length");
  if (!length || length->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
  if (error != std::errc() || end != length->data() + length->size()) return std::nullopt;
  return value;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

constexpr unsigned seals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

// A memory file with no name that can be sealed; it is never on disk.
Result<UniqueFd> memory_file() {
  UniqueFd file(::memfd_create("velkaris-update", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file.ok()) return fail("No temporary file could be made for the update.");
  return file;
}

// Seals the file for good: from here on nobody, through any descriptor, changes its bytes or length.
bool seal(const UniqueFd& file) { return ::fcntl(file.get(), F_ADD_SEALS, seals) == 0; }

// Whether the file is sealed for good and holds exactly `size` bytes.
bool sealed(const UniqueFd& file, std::size_t size) {
  const int held = ::fcntl(file.get(), F_GET_SEALS);
  struct stat st{};
  return held >= 0 && (static_cast<unsigned>(held) & seals) == seals && ::fstat(file.get(), &st) == 0 &&
         static_cast<std::uint64_t>(st.st_size) == size;
}

// The whole of a downloaded file, mapped read-only for as long as this lives.
class Mapped {
 public:
  explicit Mapped(const Download& download) : size_(download.size) {
    if (size_ == 0) return;
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, download.file.get(), 0);
    if (at != MAP_FAILED) data_ = at;
  }
  ~Mapped() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;

  bool ok() const { return size_ == 0 || data_ != nullptr; }
  std::span<const std::uint8_t> bytes() const {
    if (data_ == nullptr) return {};
    return {static_cast<const std::uint8_t*>(data_), size_};
  }

 private:
  void* data_ = nullptr;
  std::size_t size_;
};

// Hands chunks to the progress sink, joined until they are large or old enough.
class Chunks {
 public:
  explicit Chunks(const Progress& progress) : progress_(progress) {}

  void add(std::size_t length) {
    pending_ += length;
    const Clock::time_point now = Clock::now();
    if (pending_ >= chunk_bytes || now - last_ >= chunk_interval) {
      flush();
      last_ = now;
    }
  }
  void flush() {
    if (pending_ > 0 && progress_.chunk) progress_.chunk(pending_);
    pending_ = 0;
  }

 private:
  const Progress& progress_;
  std::size_t pending_ = 0;
  Clock::time_point last_ = Clock::now();
};

// What stands in the way of putting a file in place of the executable, as the kernel judges it for the
// calling process's ids. System calls only, so that a child forked from a process with threads may run it.
enum class Obstacle : int { none = 0, missing = 1, folder = 2, sticky = 3, unjudged = 4 };

Obstacle obstacle(const char* executable, const char* folder) {
  // Effective ids, as the kernel will judge the write: the folder must take a new file and a rename.
  struct stat dir{};
  if (::faccessat(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) != 0 || ::stat(folder, &dir) != 0) {
    return Obstacle::folder;
  }
  struct stat file{};
  if (::stat(executable, &file) != 0 || !S_ISREG(file.st_mode)) return Obstacle::missing;
  // In a sticky folder only the owner of a file or of the folder renames over it (the superuser aside).
  const uid_t user = ::geteuid();
  if ((dir.st_mode & S_ISVTX) != 0 && user != 0 && user != file.st_uid && user != dir.st_uid) return Obstacle::sticky;
  return Obstacle::none;
}

// The same judged with `who`'s ids, in a child that takes them and nothing else of this process's rights.
Obstacle obstacle_as(Identity who, const char* executable, const char* folder) {
  const pid_t child = ::fork();
  if (child < 0) return Obstacle::unjudged;
  if (child == 0) {
    // The bare system calls change the ids of this one thread, the child's only one; the library's
    // wrappers would first look for the parent's other threads.
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, who.gid, who.gid, who.gid) != 0 ||
        ::syscall(SYS_setresuid, who.uid, who.uid, who.uid) != 0) {
      ::_exit(static_cast<int>(Obstacle::unjudged));
    }
    ::_exit(static_cast<int>(obstacle(executable, folder)));
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return Obstacle::unjudged;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) > static_cast<int>(Obstacle::unjudged)) return Obstacle::unjudged;
  return static_cast<Obstacle>(WEXITSTATUS(status));
}

constexpr std::string_view package_install = "应用由系统的软件包管理器安装，请通过软件包管理器更新。";

std::string no_executable(const fs::path& executable) {
  return fmt::format("找不到应用程序文件 {}，无法安装更新。", executable.string());
}

// Whether `executable` lies where the system's package manager keeps its programs: below /usr, apart from
// /usr/local, which is left to the administrator. It replaces them itself, whoever else could write there.
bool kept_by_packages(const fs::path& executable) {
  const fs::path normal = executable.lexically_normal();
  auto part = normal.begin();
  if (part == normal.end() || *part != "/" || ++part == normal.end() || *part != "usr") return false;
  return ++part != normal.end() && *part != "local";
}

}  // namespace

std::string release_comment(std::string_view version, std::string_view target, std::string_view arch) {
  return fmt::format("velkaris {} {}-{}", version, target, arch);
}

Result<Updater> Updater::build(Settings settings, std::optional<std::chrono::milliseconds> timeout) {
  auto key = minisign::read_public_key(settings.public_key);
  if (!key) return fail(key.error());
  std::string endpoint = settings.endpoint;
  replace_all(endpoint, "{{target}}", settings.target);
  replace_all(endpoint, "{{arch}}", settings.arch);
  replace_all(endpoint, "{{current_version}}", settings.current_version);
  auto parsed = url::parse(endpoint);
  if (!parsed) return fail("The update endpoint is not a valid address.");
  if (parsed->scheme != "https") return fail("The update endpoint must be an https address.");
  auto client = network::build_client(network::BuildOptions{true, settings.test_ca_file});
  if (!client) return fail("The updater's network client could not be set up.");
  return Updater(std::move(settings), std::move(*client), *key, timeout, url::href(*parsed));
}

Result<std::optional<Release>> Updater::check() const {
  network::Request request;
  request.url = endpoint_;
  request.headers = {{"Accept", "application/json"}};
  request.body_limit = reply_limit;
  request.timeout = timeout_;
  request.stall_timeout = stall_limit;
  request.max_redirects = redirect_limit;
  network::Failure failure = network::Failure::unreachable;
  auto reply = client_.send(request, &failure);
  if (!reply) return fail(no_reply(service, failure));
  if (reply->status == 204) return std::optional<Release>();
  if (reply->status != 200) return fail(fmt::format("The update service answered with HTTP status {}.", reply->status));
  switch (reply->body_state) {
    case network::BodyState::too_large:
      return fail(fmt::format("The update service's reply is larger than {} bytes.", reply_limit));
    case network::BodyState::interrupted:
      return fail("The update service's reply broke off or did not arrive in time.");
    case network::BodyState::complete:
      break;
  }
  auto document = network::bounded_json(*reply);
  if (!document) return fail("The update service's reply is not valid JSON.");
  return release_of(*document, settings_);
}

Result<Download> Updater::download(const Release& release, std::optional<std::chrono::milliseconds> timeout,
                                   const Progress& progress) const {
  if (!is_https(release.url)) return fail("The update's download address must be an https address.");
  auto signature = minisign::read_signature(release.signature);
  if (!signature) return fail(signature.error());
  auto file = memory_file();
  if (!file) return fail(file.error());

  Download download{std::move(*file), 0, key_, *signature};
  Chunks chunks(progress);
  bool started = false;
  bool write_failed = false;
  auto start = [&](const network::Reply& head) {
    if (started) return;
    started = true;
    if (progress.started) progress.started(announced_length(head));
  };

  network::Request request;
  request.url = release.url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.identity = true;
  request.body_limit = settings_.download_limit;
  request.timeout = timeout;
  request.stall_timeout = stall_limit;
  request.max_redirects = redirect_limit;
  request.body_sink = [&](const network::Reply& head, std::string_view piece) {
    if (head.status != 200) return false;  // an error page never reaches the file
    start(head);
    if (!write_all(download.file.get(), piece)) {
      write_failed = true;
      return false;
    }
    download.size += piece.size();
    chunks.add(piece.size());
    return true;
  };
  network::Failure failure = network::Failure::unreachable;
  auto reply = client_.send(request, &failure);
  if (!reply) return fail(no_reply(server, failure));
  if (reply->status != 200) return fail(fmt::format("The update's server answered with HTTP status {}.", reply->status));
  switch (reply->body_state) {
    case network::BodyState::too_large:
      return fail(fmt::format("The update is larger than {} MiB, so it was not downloaded.",
                              settings_.download_limit / (1024 * 1024)));
    case network::BodyState::interrupted:
      if (write_failed) return fail("The update could not be written to a temporary file.");
      return fail("The update's download broke off or did not finish in time.");
    case network::BodyState::complete:
      break;
  }
  start(*reply);
  chunks.flush();
  if (progress.finished) progress.finished();

  // Sealed before it is checked: the bytes checked are the bytes the install will write.
  if (!seal(download.file) || !sealed(download.file, download.size)) {
    return fail("The downloaded update could not be protected against changes, so it was not kept.");
  }
  const Mapped mapped(download);
  if (!mapped.ok()) return fail("The downloaded update could not be read back.");
  auto verified = minisign::verify(key_, *signature, mapped.bytes());
  if (!verified) return fail(verified.error());
  if (signature->trusted_comment != release_comment(release.version, settings_.target, settings_.arch)) {
    return fail(fmt::format("The update's signature is not for version {} on {}-{}, so it was not kept.",
                            release.version, settings_.target, settings_.arch));
  }
  return download;
}

Status replaceable(const fs::path& executable, std::optional<Identity> judged_as) {
  if (kept_by_packages(executable)) return fail(std::string(package_install));
  const std::string file = executable.string();
  const std::string folder = executable.parent_path().string();
  const bool others = judged_as && (judged_as->uid != ::geteuid() || judged_as->gid != ::getegid());
  switch (others ? obstacle_as(*judged_as, file.c_str(), folder.c_str()) : obstacle(file.c_str(), folder.c_str())) {
    case Obstacle::none:
      return {};
    case Obstacle::missing:
      return fail(no_executable(executable));
    case Obstacle::folder:
      return fail(fmt::format("没有写入 {} 的权限，无法安装更新。", folder));
    case Obstacle::sticky:
      return fail(fmt::format("没有替换 {} 的权限，无法安装更新。", file));
    case Obstacle::unjudged:
      break;
  }
  return fail("无法确认能否替换应用程序，无法安装更新。");
}

Status install(const Download& download, const fs::path& executable, std::optional<Identity> judged_as) {
  if (auto possible = replaceable(executable, judged_as); !possible) return possible;
  struct stat st{};
  if (::stat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(no_executable(executable));
  }
  if (!sealed(download.file, download.size)) return fail("下载的更新已不再受保护，为安全起见没有安装。");
  const Mapped mapped(download);
  if (!mapped.ok()) return fail("无法读取下载的更新，没有安装。");
  const auto bytes = mapped.bytes();
  // Once more over exactly what is written: whatever happened since the download, only signed bytes go in.
  if (!minisign::verify(download.key, download.signature, bytes)) return fail("下载的更新与签名不符，没有安装。");
  auto written = config::atomic_write(
      executable, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), st.st_mode);
  if (!written) return fail("无法写入新版本，应用保持原样。");
  return {};
}

}  // namespace velkaris::updater
