#pragma once
// Absolute URLs by the WHATWG URL rules: the special schemes http, https, ws, wss and ftp, and
// non-special schemes such as the application's own link scheme ("file" is refused). Also the
// application/x-www-form-urlencoded reading and writing of queries. Pure functions; any thread may call them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace velkaris::url {

// A parsed URL. Every text is in its serialised (percent-encoded, ASCII) form.
struct Url {
  std::string scheme;                   // lower case, without the ":"
  std::string username;                 // empty when none
  std::string password;                 // empty when none
  std::optional<std::string> host;      // domain in ASCII, IPv4 dotted, IPv6 in brackets; "" is an empty host
  std::optional<std::uint16_t> port;    // absent when not given or equal to the scheme's default
  std::string path;                     // "/a/b" (a list of segments), or the opaque text of "scheme:text"
  bool opaque_path = false;
  std::optional<std::string> query;     // without the "?"; present and empty for a bare "?"
  std::optional<std::string> fragment;  // without the "#"; present and empty for a bare "#"
};

// True for http, https, ws, wss, ftp (and file, which parse refuses).
bool is_special(std::string_view scheme);

// Parses `input` as an absolute URL (there is no base). Surrounding C0 controls and spaces are
// dropped and tabs and newlines anywhere are ignored, as the rules say. On failure the error is a
// short technical reason; callers answer the user with their own message.
Result<Url> parse(std::string_view input);

// The URL's text (its href).
std::string href(const Url& url);

// Replaces the path as the pathname setter does: `path` is parsed as a path (percent-encoded,
// "." and ".." segments resolved). A URL with an opaque path is left unchanged.
void set_pathname(Url& url, std::string_view path);

// Name/value pairs of a query, in order.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Reads a query (without "?") as form data: pairs split on "&" (empty pieces skipped), name and
// value at the first "=", "+" read as a space, percent escapes decoded, invalid UTF-8 replaced by U+FFFD.
Pairs form_decode(std::string_view query);

// Writes pairs as form data ("name=value" joined by "&", space as "+", every other byte outside
// letters, digits and "*-._" percent-encoded). Invalid UTF-8 in the texts is replaced by U+FFFD.
std::string form_encode(const Pairs& pairs);

}  // namespace velkaris::url
