/*
 * Parses URLs into their parts, prints them back, replaces their path, and reads and writes
 * form-encoded pairs, following the WHATWG URL rules without base URLs and without the "file"
 * scheme. `parse` decodes and trims the input, then `run` walks it code point by code point as a
 * state machine, filling the `Url` and a list of path segments that `joined` turns into the path.
 * Hosts go through `parse_host`, which chooses between IPv6, opaque host, domain and IPv4. Parts
 * are stored already percent-encoded, so `href` only has to put them together. `set_pathname`
 * reuses `run`, starting at the path.
 */
#include "base/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "base/text.hpp"

#include <fmt/format.h>

namespace velkaris::url {
namespace {

// Stands for the end of input. It lies above U+10FFFF, so no decoded code point equals it, and the
// digit and letter tests all reject it, which ends the scanning loops without a separate bounds
// check.
constexpr char32_t kEof = 0xFFFFFFFF;

// ---- UTF-8 ----

using text::decode_utf8;

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) text::append_utf8(out, c);
  return out;
}

// ---- percent-encoding ----

// Each set is the one before it plus a few more ASCII characters; all hold controls and non-ASCII.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo, Component, Form };

bool in_set(EncodeSet set, unsigned char b) {
  // Controls, DEL and all bytes of non-ASCII characters are encoded whatever the set. The strings
  // below list printable ASCII only. "%" appears from Component on, so escapes already present in
  // a path, query or user name are kept rather than encoded twice. The backquote is in Fragment
  // and from Path on, but in neither query set.
  if (b < 0x20 || b > 0x7E) return true;
  std::string_view extra;
  switch (set) {
    case EncodeSet::C0: return false;
    case EncodeSet::Fragment: extra = " \"<>`"; break;
    case EncodeSet::Query: extra = " \"#<>"; break;
    case EncodeSet::SpecialQuery: extra = " \"#<>'"; break;
    case EncodeSet::Path: extra = " \"#<>?`{}"; break;
    case EncodeSet::Userinfo: extra = " \"#<>?`{}/:;=@[\\]^|"; break;
    case EncodeSet::Component: extra = " \"#<>?`{}/:;=@[\\]^|$%&+,"; break;
    case EncodeSet::Form: extra = " \"#<>?`{}/:;=@[\\]^|$%&+,!'()~"; break;
  }
  return extra.find(static_cast<char>(b)) != std::string_view::npos;
}

// Works on the UTF-8 bytes, so one code point can give several escapes: U+00E9 becomes "%C3%A9".
// The form rule for a blank must come before the set test, because the Form set also holds the
// blank and would give "%20".
void append_encoded(std::string& out, char32_t c, EncodeSet set) {
  std::string bytes;
  text::append_utf8(bytes, c);
  for (const unsigned char b : bytes) {
    if (set == EncodeSet::Form && b == ' ') {
      out += '+';
    } else if (in_set(set, b)) {
      out += fmt::format("%{:02X}", b);
    } else {
      out += static_cast<char>(b);
    }
  }
}

int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // An escape needs two hexadecimal digits after it; otherwise the "%" is copied as it stands.
    // Output is not scanned again, so "%2541" gives "%41" and not "A".
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(static_cast<unsigned char>(in[i + 1]));
      const int lo = hex_value(static_cast<unsigned char>(in[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

// ---- hosts ----

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char32_t lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Delimiters and blanks that would change how the printed URL splits into parts. "%" is missing
// here because opaque hosts keep their escapes; `forbidden_domain` adds it for domains, which have
// been decoded by then.
bool forbidden_host(char32_t c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
         c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

bool forbidden_domain(char32_t c) { return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

// Returns at least one part, even for empty text, so callers may use `back()`. A trailing dot
// gives an empty last part. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, "0x" hexadecimal or "0" octal. Values saturate above 2^32,
// which every caller refuses anyway.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  // The prefix is removed before the digits are read, so a bare "0x" counts as 0. A lone "0" is
  // too short for either prefix and stays decimal, while "08" is refused because 8 is no octal
  // digit.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char ch : part) {
    const int digit = hex_value(static_cast<unsigned char>(ch));
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    // Capping at each step keeps a long run of digits from wrapping round to a small, acceptable
    // number. The cap of 2^40 is above the largest limit in `ipv4`, 2^32, and leaves room for the
    // next multiplication by 16.
    value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(digit), std::uint64_t{1} << 40);
  }
  return value;
}

bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
  return ipv4_number(last).has_value();
}

Result<std::string> ipv4(std::string_view text) {
  auto parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("IPv4 address with more than four parts");
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto number = ipv4_number(part);
    if (!number) return fail("invalid IPv4 address part");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("IPv4 address part above 255");
  }
  const std::uint64_t last = numbers.back();
  // The last number fills all the bytes the earlier ones leave, so with n parts it must be below
  // 256^(5-n). "127.1" has two parts: 1 is below 2^24, 127 is shifted by 24 bits, and the result
  // is 127.0.0.1.
  if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail("IPv4 address out of range");
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

// Takes the text between the brackets. `piece` is the next slot to fill, and `compress` the slot
// just after the one the "::" itself takes up. Pieces after the "::" are first stored directly
// behind it and moved to the end afterwards.
Result<std::array<std::uint16_t, 8>> ipv6_pieces(std::u32string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : kEof; };
  auto bad = [] { return fail("invalid IPv6 address"); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad();
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return bad();
    if (at(p) == ':') {
      // A colon at the start of a piece means two colons in a row, which may happen only once in
      // an address.
      if (compress) return bad();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && hex_value(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address written in the last two pieces.
      if (length == 0) return bad();
      // The digits just read as hexadecimal were really the first decimal part, so they are read
      // again. The address needs two free slots, hence the limit on `piece`.
      p -= length;
      if (piece > 6) return bad();
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> part;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return bad();
          }
        }
        if (!is_digit(at(p))) return bad();
        while (is_digit(at(p))) {
          const unsigned digit = at(p) - '0';
          if (!part) {
            // A further digit after a leading 0 is refused, so "01" is no valid part here, unlike
            // in `ipv4`, where it is octal.
            part = digit;
          } else if (*part == 0) {
            return bad();
          } else {
            part = *part * 10 + digit;
          }
          if (*part > 255) return bad();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad();
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end has no piece after it. In "1::" the next character is the second
      // colon, so that form passes.
      if (at(p) == kEof) return bad();
    } else if (at(p) != kEof) {
      return bad();
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces behind the "::" to the end, last one first, swapping zeros into their
    // place. For "1::2" the 2 sits in slot 2 with `compress` 2 and `piece` 3, so one swap puts it
    // in slot 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }
  return address;
}

// "[...]" with the first longest run of two or more zero pieces written as "::".
std::string ipv6_text(const std::array<std::uint16_t, 8>& address) {
  std::optional<std::size_t> compress;
  // Starting at 1 leaves a lone zero piece uncompressed, and the strict comparison below keeps the
  // first of two equally long runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // The piece before the run has already written one colon, so only a run at the very start
      // needs both. 1, six zeros and 2 print as "[1::2]".
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

// UTS #46 ToASCII as the URL rules call it: non-transitional, bidi and joiner checks on, hyphen
// and DNS length checks off (so their errors are ignored), no STD3 rules.
Result<std::string> domain_to_ascii(const std::string& domain) {
  // An ASCII name without an "xn--" label needs only lowercasing, so ICU is left out. A name with
  // such a label goes to ICU even if it is all ASCII, because the encoded label has to be checked.
  const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    bool punycode = false;
    for (const std::string_view label : split_dots(domain)) {
      if (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-') {
        punycode = true;
      }
    }
    if (!punycode) {
      std::string out = domain;
      for (char& c : out) c = static_cast<char>(lower(static_cast<unsigned char>(c)));
      return out;
    }
  }
  if (domain.size() > INT32_MAX / 4) return fail("domain too long");

  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status), &uidna_close);
  if (U_FAILURE(status)) return fail("IDNA unavailable");
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                          static_cast<int32_t>(out.size()), &info, &status);
  // ICU reports the length it needs, so one retry with that size is enough. `status` must be
  // cleared first, since ICU functions return at once when handed a failure code.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    out.assign(static_cast<std::size_t>(length), '\0');
    length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                    static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return fail("IDNA failure");
  // `status` tells whether the call itself worked; problems with the name are reported separately
  // in `info.errors`. Only the bits listed here are tolerated.
  constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~ignored) != 0) return fail("invalid international domain name");
  out.resize(static_cast<std::size_t>(length));
  // A name that was not empty can still map to nothing, for example a lone soft hyphen, which the
  // mapping drops.
  if (out.empty()) return fail("empty host");
  return out;
}

// Brackets mean IPv6 for any scheme. Other hosts of non-special schemes stay opaque: they keep
// their case and escapes, and may be empty. Hosts of special schemes are treated as domains.
Result<std::string> parse_host(std::u32string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return fail("unclosed IPv6 address");
    auto pieces = ipv6_pieces(input.substr(1, input.size() - 2));
    if (!pieces) return fail(pieces.error());
    return ipv6_text(*pieces);
  }
  if (!special) {
    std::string out;
    for (const char32_t c : input) {
      if (forbidden_host(c)) return fail("forbidden character in host");
      append_encoded(out, c, EncodeSet::C0);
    }
    return out;
  }
  auto ascii = domain_to_ascii(to_utf8(decode_utf8(percent_decode(to_utf8(input)))));
  if (!ascii) return ascii;
  // Checked after percent-decoding and mapping, because either step can bring out a delimiter:
  // "a%2Fb" has become "a/b" by now and is refused.
  if (std::any_of(ascii->begin(), ascii->end(), [](char c) { return forbidden_domain(static_cast<unsigned char>(c)); })) {
    return fail("forbidden character in host");
  }
  if (ends_in_number(*ascii)) return ipv4(*ascii);
  return ascii;
}

// ---- the parser ----

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The escaped spellings count as dots too. They reach this test intact because the Path set does
// not encode "%".
bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

// "..", ".%2e", "%2e." or "%2e%2e", in either case: two single dots side by side.
bool double_dot(std::string_view s) {
  for (const std::size_t split : {std::size_t{1}, std::size_t{3}}) {
    if (s.size() > split && single_dot(s.substr(0, split)) && single_dot(s.substr(split))) return true;
  }
  return false;
}

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Tabs and newlines are ignored wherever they stand.
void drop_tabs_and_newlines(std::u32string& in) {
  std::erase_if(in, [](char32_t c) { return c == '\t' || c == '\n' || c == '\r'; });
}

// Puts a slash before each segment, so an empty last segment shows as a trailing slash: {"a", ""}
// gives "/a/", {""} gives "/", and an empty list gives an empty path.
std::string joined(const std::vector<std::string>& segments) {
  std::string path;
  for (const auto& segment : segments) path += "/" + segment;
  return path;
}

// The basic URL parser without a base. `path_only` is the pathname setter's run (state override
// "path start"): "?" and "#" then belong to the path.
Status run(std::u32string_view in, Url& url, std::vector<std::string>& segments, State state, bool path_only) {
  // Signed, because a state hands a code point to the next state by stepping `p` back, which at
  // the first position makes it -1 until the loop increments it.
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  std::u32string buffer;
  std::string path_buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  const auto special = [&] { return is_special(url.scheme); };
  const auto remaining_starts = [&](std::ptrdiff_t p, char32_t c) { return p + 1 < n && in[p + 1] == c; };
  // A "?" starts the query and a "#" the fragment; any other code point leaves the state alone.
  const auto open_part = [&](char32_t c) {
    if (c == '?') {
      url.query.emplace();
      state = State::Query;
    } else if (c == '#') {
      url.fragment.emplace();
      state = State::Fragment;
    }
  };

  for (std::ptrdiff_t p = 0;; ++p) {
    const char32_t c = p < n ? in[p] : kEof;
    // A backslash separates parts only in special schemes; elsewhere it is ordinary text.
    // `special()` reads `url.scheme`, so it gives its answer only once the Scheme state has stored
    // the scheme.
    const bool slash = c == '/' || (special() && c == '\\');
    switch (state) {
      case State::SchemeStart:
        if (!is_alpha(c)) return fail("missing scheme");
        buffer += lower(c);
        state = State::Scheme;
        break;

      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += lower(c);
        } else if (c == ':') {
          url.scheme = to_utf8(buffer);
          buffer.clear();
          if (url.scheme == "file") return fail("file URLs are not supported");
          if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts(p, '/')) {
            state = State::PathOrAuthority;
            // Steps over the first slash, so PathOrAuthority sees what follows it: a second slash
            // opens an authority, and anything else starts a path.
            ++p;
          } else {
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          return fail("missing scheme");
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts(p, '/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (const char32_t point : buffer) {
            // Only the first colon separates user name from password. The flag outlives this "@",
            // so text before a later "@" still goes to the password.
            if (point == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, point, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || slash || c == '?' || c == '#') {
          if (at_sign_seen && buffer.empty()) return fail("missing host");
          // What was buffered since the last "@" is the host and port, not credentials. Going back
          // by its length plus one makes the Host state read it again from its first code point.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += c;
        }
        break;

      case State::Host:
        // Colons inside brackets belong to the IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("missing host");
          auto host = parse_host(buffer, special());
          if (!host) return fail(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || slash || c == '?' || c == '#') {
          --p;
          if (special() && buffer.empty()) return fail("missing host");
          auto host = parse_host(buffer, special());
          if (!host) return fail(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += c;
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer += c;
        } else if (c == kEof || slash || c == '?' || c == '#') {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            // The cap keeps a long run of digits from overflowing, and being above 65535 it still
            // fails the test below.
            for (const char32_t digit : buffer) port = std::min<std::uint32_t>(port * 10 + (digit - '0'), 100000);
            if (port > 65535) return fail("port out of range");
            url.port = static_cast<std::uint16_t>(port);
            if (url.port == default_port(url.scheme)) url.port.reset();
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return fail("invalid port");
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!path_only && (c == '?' || c == '#')) {
          open_part(c);
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        } else if (path_only && !url.host) {
          segments.emplace_back();
        }
        break;

      case State::Path:
        if (c == kEof || slash || (!path_only && (c == '?' || c == '#'))) {
          // Dot segments are resolved as they are completed. "/a/b/../c" drops "b" and gives
          // "/a/c". When no slash follows the dots an empty segment is added, so "/a/.." ends as
          // "/" with its trailing slash. A ".." with nothing left to remove is ignored.
          if (double_dot(path_buffer)) {
            if (!segments.empty()) segments.pop_back();
            if (!slash) segments.emplace_back();
          } else if (single_dot(path_buffer)) {
            if (!slash) segments.emplace_back();
          } else {
            segments.push_back(path_buffer);
          }
          path_buffer.clear();
          open_part(c);
        } else {
          append_encoded(path_buffer, c, EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?' || c == '#') {
          open_part(c);
        } else if (c != kEof) {
          // An opaque path is not split into segments: it goes straight into `url.path`, and dots
          // and slashes keep their place.
          append_encoded(url.path, c, EncodeSet::C0);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          for (const char32_t point : buffer) {
            append_encoded(*url.query, point, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          }
          buffer.clear();
          open_part(c);
        } else {
          buffer += c;
        }
        break;

      case State::Fragment:
        if (c != kEof) append_encoded(*url.fragment, c, EncodeSet::Fragment);
        break;
    }
    // Tested after the switch, so the end of input is itself processed and each state can finish
    // its buffer. A state that stepped back has `p` below `n`, and the next state then sees the
    // end as well.
    if (p >= n) return {};
  }
}

bool c0_or_space(char32_t c) { return c <= 0x20; }

}  // namespace

// "file" counts as special here, although `run` refuses to parse such URLs.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

Result<Url> parse(std::string_view input) {
  std::u32string in = decode_utf8(input);
  const auto first = std::find_if_not(in.begin(), in.end(), c0_or_space);
  // The backward search stops at `first`, so input made only of blanks gives an empty range, not a
  // reversed one.
  const auto last = std::find_if_not(in.rbegin(), std::make_reverse_iterator(first), c0_or_space).base();
  in = std::u32string(first, last);
  drop_tabs_and_newlines(in);

  Url url;
  std::vector<std::string> segments;
  if (auto status = run(in, url, segments, State::SchemeStart, false); !status) return fail(status.error());
  // For an opaque path `run` has already written `url.path`, and joining the empty segment list
  // would erase it.
  if (!url.opaque_path) url.path = joined(segments);
  return url;
}

std::string href(const Url& url) {
  std::string out = url.scheme + ":";
  // Tests whether a host is present, not whether it has text, so an empty host still prints its
  // "//" and reads back the same way.
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += fmt::format(":{}", *url.port);
  } else if (!url.opaque_path && url.path.starts_with("//")) {
    // Without this the first empty segment would read back as an authority.
    out += "/.";
  }
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

void set_pathname(Url& url, std::string_view path) {
  // An opaque path cannot be replaced, so the call leaves the URL unchanged. In other cases only
  // the path changes; query and fragment stay, and a "?" or "#" in `path` is encoded into it.
  if (url.opaque_path) return;
  std::u32string in = decode_utf8(path);
  drop_tabs_and_newlines(in);
  std::vector<std::string> segments;
  // A path-only run cannot fail: every code point has a place in a path.
  (void)run(in, url, segments, State::PathStart, true);
  url.path = joined(segments);
}

Pairs form_decode(std::string_view query) {
  Pairs pairs;
  std::size_t start = 0;
  // Reaching `size()` is allowed so that the last piece is handled; `start` then moves past the
  // end and the loop stops. Empty pieces, as in "a&&b", give no pair.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string piece(query.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    // Must come before percent-decoding, so that only a literal "+" becomes a blank: "1+2%2B"
    // decodes to "1 2+". The split at the first "=" also comes earlier, so an escaped "%3D" stays
    // inside its name or value.
    std::replace(piece.begin(), piece.end(), '+', ' ');
    const std::size_t eq = piece.find('=');
    const std::string name = piece.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
    pairs.emplace_back(to_utf8(decode_utf8(percent_decode(name))), to_utf8(decode_utf8(percent_decode(value))));
  }
  return pairs;
}

std::string form_encode(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // A pair writes at least its "=", so `out` is empty only before the first pair, even when
    // names and values are empty.
    if (!out.empty()) out += '&';
    for (const char32_t c : decode_utf8(name)) append_encoded(out, c, EncodeSet::Form);
    out += '=';
    for (const char32_t c : decode_utf8(value)) append_encoded(out, c, EncodeSet::Form);
  }
  return out;
}

}  // namespace velkaris::url
