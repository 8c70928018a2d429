#include "config/validators.hpp"
#include "base/messages.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "base/url.hpp"

namespace velkaris::config {
namespace {

constexpr std::size_t kMaxEndpointBytes = 2048;
constexpr std::size_t kMinKeyBytes = 15;
constexpr std::size_t kMaxKeyBytes = 515;
constexpr std::size_t kMaxModelBytes = 200;

// The example key documentation shows in place of a real one ("sk-" and twelve x). Whoever pastes
// it has not pasted their own key yet, so it is refused like a malformed one.
constexpr std::string_view kPlaceholderKey = "sk-xxxxxxxxxxxx";

// The code points with the Unicode White_Space property, all of which are at most three bytes in UTF-8.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point `bytes` spells when it is exactly one well-formed UTF-8 sequence of up to three bytes.
std::optional<char32_t> single_code_point(std::string_view bytes) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const auto continuation = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  switch (bytes.size()) {
    case 1:
      if (byte(0) < 0x80) return byte(0);
      return std::nullopt;
    case 2:
      if (byte(0) >= 0xC2 && byte(0) <= 0xDF && continuation(1)) return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
      return std::nullopt;
    case 3: {
      if ((byte(0) & 0xF0) != 0xE0 || !continuation(1) || !continuation(2)) return std::nullopt;
      const char32_t c = ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
      if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
      return c;
    }
    default:
      return std::nullopt;
  }
}

// The byte length of the white-space code point at the front (or back) of `text`, or 0.
std::size_t space_at(std::string_view text, bool back) {
  for (std::size_t n = 1; n <= std::min<std::size_t>(3, text.size()); ++n) {
    const auto c = single_code_point(back ? text.substr(text.size() - n) : text.substr(0, n));
    if (c) return is_white_space(*c) ? n : 0;
  }
  return 0;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  while (const std::size_t n = space_at(text, false)) text.remove_prefix(n);
  while (const std::size_t n = space_at(text, true)) text.remove_suffix(n);
  return text;
}

Result<std::string> endpoint(std::string_view typed) {
  const auto invalid = [] { return fail("请输入有效的 API 地址。"); };
  if (typed.size() > kMaxEndpointBytes) return invalid();
  auto url = url::parse(trim_unicode_space(typed));
  if (!url) return invalid();
  if (url->scheme != "https" && url->scheme != "http") return invalid();
  if (!url->host || url->host->empty()) return invalid();
  if (!url->username.empty() || !url->password.empty()) return invalid();
  if (url->query || url->fragment) return invalid();

  std::string path = url->path;
  while (path.ends_with('/')) path.pop_back();
  if (!path.ends_with("/v1")) path += "/v1";
  url::set_pathname(*url, path);
  // Percent-encoding can make the address several times longer than typed. Every stored address is
  // judged by this routine again when it is read back, so a longer one would be written and then lost.
  std::string normalised = url::href(*url);
  if (normalised.size() > kMaxEndpointBytes) return invalid();
  return normalised;
}

std::optional<std::string> origin(std::string_view typed) {
  auto normalised = endpoint(typed);
  if (!normalised) return std::nullopt;
  auto url = url::parse(*normalised);
  if (!url || !url->host) return std::nullopt;
  std::string text = url->scheme + "://" + *url->host;
  if (url->port) text += ":" + std::to_string(*url->port);
  return text;
}

Result<std::string> key(std::string_view typed) {
  const std::string_view trimmed = trim_unicode_space(typed);
  const bool shaped = trimmed.starts_with("sk-") && trimmed.size() >= kMinKeyBytes && trimmed.size() <= kMaxKeyBytes &&
                      std::all_of(trimmed.begin() + 3, trimmed.end(),
                                  [](char c) { return ascii_alnum(c) || c == '_' || c == '-'; });
  if (!shaped || trimmed == kPlaceholderKey) return fail(messages::invalid_key);
  return std::string(trimmed);
}

Result<std::string> model(std::string_view name) {
  const bool valid = !name.empty() && name.size() <= kMaxModelBytes && ascii_alnum(name.front()) &&
                     std::all_of(name.begin(), name.end(), [](char c) {
                       return ascii_alnum(c) || c == '.' || c == '_' || c == ':' || c == '/' || c == '-';
                     });
  if (!valid) return fail(messages::invalid_model);
  return std::string(name);
}

}  // namespace velkaris::config
