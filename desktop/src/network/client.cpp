#include "network/client.hpp"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

namespace velkaris::network {
namespace {

constexpr const char* build_failure = "无法初始化安全网络请求。";
constexpr const char* accepted_encodings = "zstd,gzip";
// A reply head larger than this is refused: the peer cannot make us hold unbounded header lines.
constexpr std::size_t max_head_bytes = 256 * 1024;

using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// libcurl wants its global set-up done once before any handle exists. This flag and the result it
// guards are the module's only process-wide state; they are written once and never change after.
bool global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_FAILED_INIT;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result == CURLE_OK;
}

bool library_is_capable() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  const int needed = CURL_VERSION_SSL | CURL_VERSION_LIBZ | CURL_VERSION_ZSTD;
  return info != nullptr && (info->features & needed) == needed;
}

// The settings every transfer of a client shares. False when libcurl refuses one of them.
bool apply_settings(CURL* handle, const BuildOptions& options) {
  const char* protocols = options.https_only ? "https" : "http,https";
  bool ok = curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, accepted_encodings) == CURLE_OK &&
            // A proxy's answer to CONNECT is not the peer's reply head.
            curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  if (ok && options.test_ca_file) {
    const std::string file = options.test_ca_file->string();
    ok = curl_easy_setopt(handle, CURLOPT_CAINFO, file.c_str()) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  return ok;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A header line we send must not be able to start another line or end the head.
bool valid_header(const Header& header) {
  if (header.name.empty()) return false;
  for (char c : header.name) {
    if (static_cast<unsigned char>(c) <= ' ' || c == ':' || c == 0x7f) return false;
  }
  return header.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

using Clock = std::chrono::steady_clock;

struct Transfer {
  CURL* handle;
  const Request& request;
  Reply reply;
  std::size_t head_bytes = 0;
  bool head_complete = false;
  bool too_large = false;
  std::size_t body_bytes = 0;  // decoded body bytes taken so far
  Clock::time_point last_activity = Clock::now();  // the last byte received or sent
  curl_off_t uploaded = 0;
};

// The length the peer announced, when it is the length of the decoded body (no content encoding).
bool announced_too_large(const Transfer& t) {
  if (t.reply.header("content-encoding")) return false;
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return false;
  return length >= 0 && static_cast<std::uintmax_t>(length) > t.request.body_limit;
}

// Whether libcurl goes on to the address this head redirects to (the request follows redirects and the
// head names one), so the head is not the reply.
bool followed_redirect(const Transfer& t, long status) {
  const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  return redirect && t.request.max_redirects > 0 && t.reply.header("location").has_value();
}

// Returning anything but `n` from a callback makes libcurl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t.last_activity = Clock::now();
  if (t.head_complete) return n;  // trailers after a chunked body
  t.head_bytes += n;
  if (t.head_bytes > max_head_bytes) return 0;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  try {
    if (line.empty()) {
      long status = 0;
      curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
      if (status < 200 || followed_redirect(t, status)) {  // an interim head; the real one follows
        t.reply.headers.clear();
        return n;
      }
      t.reply.status = status;
      t.head_complete = true;
      if (t.request.head_only) return 0;
      if (announced_too_large(t)) {
        t.too_large = true;
        return 0;
      }
      return n;
    }
    if (line.starts_with("HTTP/")) {
      t.reply.headers.clear();
      return n;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || is_blank(line.front())) return n;
    t.reply.headers.push_back(
        {std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
    return n;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Counts decoded bytes: libcurl hands over each piece after decompression, so a small
// compressed reply that would expand past the limit is stopped at the limit.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t.last_activity = Clock::now();
  if (n > t.request.body_limit - t.body_bytes) {
    t.too_large = true;
    return 0;
  }
  t.body_bytes += n;
  try {
    if (t.request.body_sink) return t.request.body_sink(t.reply, std::string_view(data, n)) ? n : 0;
    t.reply.body.append(data, n);
  } catch (...) {
    return 0;
  }
  return n;
}

// libcurl calls this at least about once a second, also while nothing moves; a non-zero answer
// aborts. Any byte in either direction restarts the stall clock.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  const Clock::time_point now = Clock::now();
  if (uploaded != t.uploaded) {
    t.uploaded = uploaded;
    t.last_activity = now;
  }
  return now - t.last_activity > *t.request.stall_timeout ? 1 : 0;
}

bool set_request(CURL* handle, const Request& request, curl_slist* headers, Transfer& transfer,
                 char* error_buffer) {
  bool ok = curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
            curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer) == CURLE_OK &&
            (!request.identity || curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, nullptr) == CURLE_OK) &&
            (request.max_redirects <= 0 ||
             (curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_MAXREDIRS, request.max_redirects) == CURLE_OK));
  if (ok && request.method == Method::post) {
    ok = curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                          static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
  }
  if (ok && request.timeout) {
    ok = curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count())) == CURLE_OK;
  }
  if (ok && request.connect_timeout) {
    ok = curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                          static_cast<long>(request.connect_timeout->count())) == CURLE_OK;
  }
  if (ok && request.stall_timeout) {
    ok = curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  }
  return ok;
}

}  // namespace

std::optional<std::string_view> Reply::header(std::string_view name) const {
  for (const Header& header : headers) {
    if (ascii_iequal(header.name, name)) return header.value;
  }
  return std::nullopt;
}

Result<Client> build_client(bool https_only) { return build_client(BuildOptions{.https_only = https_only}); }

Result<Client> build_client(const BuildOptions& options) {
  if (!global_init() || !library_is_capable()) return fail(build_failure);
  std::error_code error;
  if (options.test_ca_file && !std::filesystem::is_regular_file(*options.test_ca_file, error)) {
    return fail(build_failure);
  }
  // A trial handle proves that libcurl accepts every setting before the client is handed out.
  Handle trial(curl_easy_init(), &curl_easy_cleanup);
  if (!trial || !apply_settings(trial.get(), options)) return fail(build_failure);
  return Client(options);
}

namespace {

Failure failure_of(CURL* handle, CURLcode result) {
  switch (result) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Failure::protocol;
    case CURLE_TOO_MANY_REDIRECTS:
      return Failure::too_many_redirects;
    case CURLE_PEER_FAILED_VERIFICATION: {
      // The chain's verdict. A chain that does not verify ends the handshake with its error recorded
      // here; a chain that verified leaves libcurl's own host-name check to fail, and the verdict as
      // libcurl set it before the handshake (1, "not known") or as OpenSSL's host check words it.
      long verdict = 1;
      if (curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verdict) != CURLE_OK) verdict = 1;
      const bool chain_held = verdict == X509_V_OK || verdict == 1 || verdict == X509_V_ERR_HOSTNAME_MISMATCH ||
                              verdict == X509_V_ERR_IP_ADDRESS_MISMATCH;
      return chain_held ? Failure::wrong_host : Failure::untrusted_certificate;
    }
    default:
      return Failure::unreachable;
  }
}

}  // namespace

Result<Reply> Client::send(const Request& request, Failure* failure) const {
  if (failure != nullptr) *failure = Failure::unreachable;
  if (request.method == Method::get && !request.body.empty()) return fail("a get request carries no body");
  HeaderList headers(nullptr, &curl_slist_free_all);
  auto add = [&headers](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    headers.release();
    headers.reset(grown);
    return true;
  };
  // libcurl would otherwise hold a larger post back for a second waiting for "100 Continue".
  if (!add("Expect:")) return fail("out of memory");
  for (const Header& header : request.headers) {
    if (!valid_header(header)) return fail("invalid request header");
    // "Name;" is libcurl's way to send a header with an empty value; "Name:" would drop it.
    if (!add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value)) {
      return fail("out of memory");
    }
  }

  char error_buffer[CURL_ERROR_SIZE] = {};  // outlives the handle that writes into it
  Handle handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return fail("transfer could not be created");
  Transfer transfer{handle.get(), request, {}};
  if (!apply_settings(handle.get(), options_) ||
      !set_request(handle.get(), request, headers.get(), transfer, error_buffer)) {
    return fail("transfer could not be set up");
  }
  const CURLcode result = curl_easy_perform(handle.get());
  if (!transfer.head_complete) {
    if (failure != nullptr) *failure = failure_of(handle.get(), result);
    return fail(error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(result)));
  }
  if (transfer.too_large) {
    transfer.reply.body_state = BodyState::too_large;
  } else if (result != CURLE_OK && !request.head_only) {
    transfer.reply.body_state = BodyState::interrupted;
  }
  return std::move(transfer.reply);
}

}  // namespace velkaris::network
