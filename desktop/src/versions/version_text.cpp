#include "versions/version_text.hpp"

#include <limits>
#include <vector>

#include "base/semver.hpp"

namespace velkaris::versions {
namespace {

// Bytes of the Unicode white-space character starting at `i`, or 0 when there is none there.
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
  const auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (b == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (b == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;    // U+1680
  if (b == 0xE2 && at(1) == 0x80) {
    const auto c = at(2);
    if ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF) return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (b == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (b == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

// The first `limit` words of `text`, split at runs of white space.
std::vector<std::string_view> words(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size() && out.size() < limit) {
    if (const auto n = space_at(text, i)) {
      i += n;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && space_at(text, i) == 0) ++i;
    out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::optional<std::string> parse_version(std::string_view output) {
  const auto found = words(output, 2);
  if (found.size() < 2 || (found[0] != "codex" && found[0] != "codex-cli")) return std::nullopt;
  if (!semver::is_canonical(found[1])) return std::nullopt;
  return std::string(found[1]);
}

std::optional<AppParts> app_parts(std::string_view text) {
  if (text.size() > 64) return std::nullopt;
  constexpr std::uint64_t limit = std::uint64_t{1} << 53;
  AppParts out{};
  std::size_t count = 0;
  while (true) {
    if (count == 4) return std::nullopt;
    const auto dot = text.find('.');
    const auto part = text.substr(0, dot);
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value >= limit) return std::nullopt;  // also keeps the arithmetic far from overflow
    }
    out[count++] = value;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (count < 3) return std::nullopt;
  return out;
}

std::optional<std::string> package_app_version(std::string_view answer) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto start = answer.find_first_not_of(blanks);
  if (start == std::string_view::npos) return std::nullopt;
  answer = answer.substr(start, answer.find_last_not_of(blanks) + 1 - start);
  // The epoch and the revision only order the package's own builds; the app knows itself by the rest.
  if (const auto colon = answer.find(':'); colon != std::string_view::npos) {
    const auto epoch = answer.substr(0, colon);
    if (epoch.empty() || epoch.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    answer.remove_prefix(colon + 1);
  }
  if (const auto dash = answer.rfind('-'); dash != std::string_view::npos) answer = answer.substr(0, dash);
  if (!app_parts(answer)) return std::nullopt;
  return std::string(answer);
}

}  // namespace velkaris::versions
