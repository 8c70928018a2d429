/*
 * Turns a TOML text into a preview with its secrets masked, leaving the remaining bytes as
 * written. toml() parses the text, builds a JSON tree and lets redact() mask a copy of it;
 * item_edits() and value_edits() then walk the parsed items beside both trees and turn each value
 * that differs into a byte-range edit. Comments are not part of the tree, so comment_edits() finds
 * them by scanning the source itself. sensitive() judges names and text() cleans strings for both
 * routes. The edits are applied only at the end, from back to front, and a failure on the way
 * yields a message instead of a partly masked text.
 */
#include "redact/redact.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <re2/re2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "config/validators.hpp"
#include "base/text.hpp"
#include "toml/json.hpp"
#include "base/url.hpp"

namespace velkaris::redact {

namespace {

constexpr std::string_view not_utf8 = "备份不是有效的 UTF-8 TOML。";
constexpr std::string_view not_toml = "备份不是有效的 TOML，无法预览。";
constexpr std::string_view no_span = "无法定位备份中的敏感字段。";
constexpr std::string_view cannot_redact = "无法生成脱敏预览。";
constexpr std::string_view bearer_mask = "Bearer （已隐藏）";
// Plain ASCII letters need no percent-encoding, so this stays readable inside an address.
constexpr std::string_view password_mask = "REDACTED";
constexpr std::string_view datetime_member = "datetime";

// Compared after sensitive() has normalised the name, so entries must be lower case with
// underscores: "maxTokens" arrives as "max_tokens" and is found.
constexpr std::array<std::string_view, 8> never_secret = {
    "env_key",    "env_http_headers",      "bearer_token_env_var",  "preferred_auth_method",
    "max_tokens", "max_output_tokens",     "max_completion_tokens", "model_max_tokens"};

// White space and word characters are meant in the Unicode sense, which RE2's \s and \w are not; they
// are written out here. \b stays RE2's ASCII boundary on purpose: a key glued to Chinese text
// ("密钥sk-…") must still start at a boundary.
#define VELKARIS_SPACE R"(\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})"
#define VELKARIS_WORD R"(\p{L}\p{M}\p{Nd}\p{Pc}\p{Nl}\x{200C}\x{200D})"

// Marks the camel-case joints: "accessToken" becomes "access_Token", so that secret_word() sees
// "token" as a word of its own.
const RE2& word_split() {
  static const RE2 re(R"(([a-z])([A-Z]))");
  return re;
}
// The word must fill a whole part between "_", "-" or the ends of the name: "api_key" and "tokens"
// match, "monkey" and "tokenizer" do not. "apikey" is listed because "APIKey" has no
// lower-to-upper joint and is never split. Expects a lower-case name.
const RE2& secret_word() {
  static const RE2 re(R"((?:^|[_-])(?:apikey|key|token|secret|password|passwd|authorization|credential)s?(?:$|[_-]))");
  return re;
}
// The boundary keeps ordinary words out: in "task-1" the "sk-1" follows a letter and does not
// match.
const RE2& key_pattern() {
  static const RE2 re(R"(\bsk-[A-Za-z0-9_-]+)");
  return re;
}
const RE2& bearer_pattern() {
  static const RE2 re(R"((?i)\bBearer[)" VELKARIS_SPACE R"(]+[^)" VELKARIS_SPACE R"("']+)");
  return re;
}
const RE2& address_pattern() {
  static const RE2 re(R"((?i)[a-z][a-z0-9+.-]*://[^)" VELKARIS_SPACE R"("'<>]+)");
  return re;
}
// Groups are name, separator with its spaces, and value. The quoted forms come first so that a
// value with spaces is taken whole: with the bare form alone, password = "a b" would end at the
// space and leave the rest visible.
const RE2& pair_pattern() {
  static const RE2 re(R"(([)" VELKARIS_WORD R"(-]+)([)" VELKARIS_SPACE R"(]*[:=][)" VELKARIS_SPACE
                      R"(]*)("[^"\r\n]*"|'[^'\r\n]*'|[^)" VELKARIS_SPACE R"(,;]+))");
  return re;
}

#undef VELKARIS_SPACE
#undef VELKARIS_WORD

// Replaces every match of `re` in `input` by what `replace` makes of its groups (group 0 first).
template <class F>
std::string replace_each(std::string_view input, const RE2& re, F replace) {
  const int groups = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> found(static_cast<std::size_t>(groups));
  std::string out;
  std::size_t pos = 0;
  const re2::StringPiece whole(input.data(), input.size());
  // The whole text is passed with a start offset, not a shortened view, so that \b at the offset
  // still sees the character before it.
  while (pos <= input.size() && re.Match(whole, pos, input.size(), RE2::UNANCHORED, found.data(), groups)) {
    const auto start = static_cast<std::size_t>(found[0].data() - input.data());
    out.append(input.substr(pos, start - pos));
    out += replace(found);
    pos = start + found[0].size();
    if (found[0].empty()) {  // not reachable with the patterns here; guards the loop all the same
      if (pos < input.size()) out += input[pos];
      ++pos;
    }
  }
  if (pos < input.size()) out.append(input.substr(pos));
  return out;
}

// Lower-cases by the root locale, so the result does not depend on the user's language (a Turkish
// one would turn "I" into a dotless "ı").
std::string lower(std::string_view name) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return fold(x) == fold(y);
         });
}

std::string_view without_leading_dashes(std::string_view s) {
  while (!s.empty() && s.front() == '-') s.remove_prefix(1);
  return s;
}

const json::Json* member(const json::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The static null gives callers a reference that outlives the call, and lets lookups be chained
// through missing keys. In the edit walk a key absent on both sides compares equal and yields no
// edit.
const json::Json& member_or_null(const json::Json& object, std::string_view key) {
  static const json::Json null_value;
  const json::Json* found = member(object, key);
  return found != nullptr ? *found : null_value;
}

const json::Json& element_or_null(const json::Json& array, std::size_t i) {
  static const json::Json null_value;
  return array.is_array() && i < array.size() ? array[i] : null_value;
}

// A header under model_providers.<id>.http_headers named x-openai-actor-authorization that only
// repeats that provider's own valid base address is shown.
bool exempt(const std::vector<std::string>& path, const json::Json& value, const json::Json& root) {
  // The path must be exactly these four keys, with the provider's id at index 1. `root` has to be
  // the unmasked tree, since the base address is compared with the header's original text.
  if (path.size() != 4 || path[0] != "model_providers" || path[2] != "http_headers") return false;
  if (!ascii_iequals(path[3], "x-openai-actor-authorization") || !value.is_string()) return false;
  const json::Json* base = member(member_or_null(member_or_null(root, "model_providers"), path[1]), "base_url");
  const std::string& header = value.get_ref<const std::string&>();
  return base != nullptr && base->is_string() && base->get_ref<const std::string&>() == header &&
         config::endpoint(header).has_value();
}

// The value tree of a parsed document: tables as objects in document order, date-times as an object
// holding their text. A float that is no finite number has no JSON form and reads as null.
json::Json tree(const toml::Table& table) {
  return toml::to_json(table, [](const toml::Value& value) -> json::Json {
    if (const std::string* s = value.as_string()) return *s;
    if (auto i = value.as_integer()) return *i;
    if (auto f = value.as_float()) return std::isfinite(*f) ? json::Json(*f) : json::Json(nullptr);
    if (auto b = value.as_bool()) return *b;
    // The wrapper keeps a date-time distinct from a string with the same text.
    if (const std::string* d = value.as_datetime()) return json::Json{{std::string(datetime_member), *d}};
    return nullptr;
  });
}

// Secrets in one comment: addresses first, then keys and tokens anywhere, then name/value pairs.
std::string redact_comment(std::string_view comment) {
  std::string out = replace_each(comment, address_pattern(), [](const auto& g) {
    return text(std::string_view(g[0].data(), g[0].size()));
  });
  out = text(out);
  return replace_each(out, pair_pattern(), [](const auto& g) {
    const std::string_view name(g[1].data(), g[1].size());
    if (!sensitive(name)) return std::string(g[0].data(), g[0].size());
    // Name and separator are kept and the value goes with its quotes: for `# api_key = "abc"` only
    // the part after "= " is replaced.
    return std::string(name) + std::string(g[2].data(), g[2].size()) + std::string(mask);
  });
}

// Finds the comments of a TOML text (a "#" outside every kind of string) and appends an edit for each
// one that holds a secret.
void comment_edits(std::string_view source, std::vector<Edit>& edits) {
  std::size_t i = 0;
  const std::size_t n = source.size();
  std::optional<char> quote;  // inside a string delimited by this character
  bool multi = false;
  while (i < n) {
    const char c = source[i];
    if (!quote) {
      if (c == '"' || c == '\'') {
        quote = c;
        // An empty string "" has no third quote, so it counts as single-line and closes at the
        // next character.
        multi = i + 2 < n && source[i + 1] == c && source[i + 2] == c;
        i += multi ? 3 : 1;
      } else if (c == '#') {
        // The line ending stays outside the edit, so CRLF and LF survive unchanged.
        std::size_t end = i;
        while (end < n && source[end] != '\r' && source[end] != '\n') ++end;
        const std::string_view comment = source.substr(i, end - i);
        std::string redacted = redact_comment(comment);
        if (redacted != comment) edits.push_back({i, end, std::move(redacted)});
        i = end;
      } else {
        ++i;
      }
      continue;
    }
    // Only double-quoted strings have escapes; in a single-quoted one a backslash is plain text
    // and must not hide the closing quote. The step may pass the end, which the loop condition
    // catches.
    if (*quote == '"' && c == '\\') {
      i += 2;
    } else if (c == *quote && !multi) {
      quote.reset();
      ++i;
    } else if (c == *quote) {
      std::size_t run = 0;
      while (i + run < n && source[i + run] == c) ++run;
      if (run > 2) {
        quote.reset();
        // Up to two quotes may stand directly before the closing three, so a run of five is two of
        // content plus the delimiter. Consuming only three would make the others open a new
        // string.
        i += std::min<std::size_t>(run, 5);
      } else {
        ++i;
      }
    } else {
      ++i;
    }
  }
}

// UTF-8 continuation bytes have the form 10xxxxxx; a cut before one would split a character.
bool boundary(std::string_view s, std::size_t at) {
  return at == s.size() || (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80);
}

}  // namespace

// Splits camel case, lower-cases, then lets the exceptions win over the word search: "max_tokens"
// contains the word "tokens" but is shown.
bool sensitive(std::string_view name) {
  std::string split(name);
  RE2::GlobalReplace(&split, word_split(), R"(\1_\2)");
  const std::string normalised = lower(split);
  if (std::find(never_secret.begin(), never_secret.end(), normalised) != never_secret.end()) return false;
  return RE2::PartialMatch(normalised, secret_word());
}

std::string text(std::string_view input) {
  std::string out(input);
  RE2::GlobalReplace(&out, key_pattern(), std::string(mask));
  RE2::GlobalReplace(&out, bearer_pattern(), std::string(bearer_mask));

  // Only a string that parses as one address goes further; other input returns with just its keys
  // and bearer tokens masked.
  auto parsed = url::parse(out);
  if (!parsed) return out;
  bool changed = false;
  if (!parsed->password.empty()) {
    parsed->password = std::string(password_mask);
    changed = true;
  }
  url::Pairs pairs = parsed->query ? url::form_decode(*parsed->query) : url::Pairs{};
  for (auto& [name, value] : pairs) {
    if (sensitive(name)) {
      value = std::string(mask);
      changed = true;
    }
  }
  // An address without a password or secret parameter is returned as it was, since parsing and
  // writing it again could change its spelling and cause a needless edit.
  if (!changed) return out;
  if (!pairs.empty()) parsed->query = url::form_encode(pairs);
  return url::href(*parsed);
}

// Masks in place and changes scalars only, so keys and array lengths still match the unmasked tree
// when the edits are made. `path` holds the object keys down to `value`; array positions add
// nothing to it. `inherited` means a name above was secret: everything below is then masked,
// numbers and booleans included.
void redact(json::Json& value, std::vector<std::string>& path, const json::Json& root, bool inherited) {
  if (value.is_object()) {
    for (auto& [key, child] : value.items()) {
      path.push_back(key);
      // The exemption lifts only this key's own verdict, not one inherited from above, and an
      // exempt value still passes through text().
      const bool secret = inherited || (sensitive(key) && !exempt(path, child, root));
      redact(child, path, root, secret);
      path.pop_back();
    }
    return;
  }
  if (value.is_array()) {
    bool after_flag = false;
    for (json::Json& element : value) {
      // In ["--api-key", "abc", "80"] the flag sets after_flag, "abc" is masked and clears it, and
      // "80" is judged by its text alone.
      if (!element.is_string() || !element.get_ref<const std::string&>().starts_with('-')) {
        redact(element, path, root, inherited || after_flag);
        after_flag = false;
        continue;
      }
      // A command-line argument: "--api-key" hides the next element, "--api-key=…" its own value.
      const std::string argument = element.get<std::string>();
      const std::size_t eq = argument.find('=');
      // Taken from the original argument even when the element is itself masked as a value: in
      // ["--token", "--key", "v"] both later elements are hidden.
      const bool flag = eq == std::string::npos && sensitive(without_leading_dashes(argument));
      if (inherited || after_flag) {
        redact(element, path, root, true);
      } else if (eq != std::string::npos && sensitive(without_leading_dashes(std::string_view(argument).substr(0, eq)))) {
        element = argument.substr(0, eq) + "=" + std::string(mask);
      } else {
        redact(element, path, root, false);
      }
      after_flag = flag;
    }
    return;
  }
  if (inherited) {
    value = std::string(mask);
  } else if (value.is_string()) {
    value = text(value.get_ref<const std::string&>());
  }
}

namespace {

// The edits of every entry of a table, each looked up by its key on both sides.
Status table_edits(const toml::Table& table, const json::Json& unredacted, const json::Json& redacted,
                   std::vector<Edit>& edits) {
  for (const toml::Entry& entry : table.entries()) {
    if (entry.item().is_none()) continue;
    auto done = item_edits(entry.item(), member_or_null(unredacted, entry.key()), member_or_null(redacted, entry.key()),
                           edits);
    if (!done) return done;
  }
  return {};
}

}  // namespace

// Walks the parsed item and both trees in step: the item supplies the source position, the trees
// tell whether the value was masked. The trees must have the same shape as the item.
Status item_edits(const toml::Item& item, const json::Json& unredacted, const json::Json& redacted,
                  std::vector<Edit>& edits) {
  if (const toml::Table* table = item.as_table()) return table_edits(*table, unredacted, redacted, edits);
  if (const toml::ArrayOfTables* tables = item.as_array_of_tables()) {
    for (std::size_t i = 0; i < tables->tables.size(); ++i) {
      auto done = table_edits(tables->tables[i], element_or_null(unredacted, i), element_or_null(redacted, i), edits);
      if (!done) return done;
    }
    return {};
  }
  if (const toml::Value* value = item.as_value()) return value_edits(*value, unredacted, redacted, edits);
  return {};
}

Status value_edits(const toml::Value& value, const json::Json& unredacted, const json::Json& redacted,
                   std::vector<Edit>& edits) {
  if (const auto* elements = value.as_array()) {
    for (std::size_t i = 0; i < elements->size(); ++i) {
      auto done = value_edits((*elements)[i], element_or_null(unredacted, i), element_or_null(redacted, i), edits);
      if (!done) return done;
    }
    return {};
  }
  // Entries of an inline table are values, or tables of dotted keys written inside the braces.
  if (const toml::Table* table = value.as_table()) return table_edits(*table, unredacted, redacted, edits);
  if (unredacted == redacted) return {};
  const auto span = value.span();
  // A masked value whose place is unknown ends the preview, as skipping it would leave the secret
  // in the text.
  if (!span) return fail(std::string(no_span));
  // Only a string can be written back. The mask is one whatever the old type, so a number under a
  // secret name becomes a quoted string; a date-time there remains an object and stops here.
  if (!redacted.is_string()) return fail(std::string(cannot_redact));
  edits.push_back({span->begin, span->end, toml::text(redacted.get_ref<const std::string&>()).render()});
  return {};
}

Result<std::string> toml(std::string_view bytes) {
  if (!text::valid_utf8(bytes)) return fail(std::string(not_utf8));
  auto doc = toml::Document::parse(bytes);
  if (!doc) return fail(std::string(not_toml));
  // Kept unmasked to the end: redact() reads it as `root`, and the edits come from comparing it
  // with the masked copy.
  const json::Json unredacted = tree(doc->table());
  json::Json redacted = unredacted;
  std::vector<std::string> path;
  redact(redacted, path, unredacted, false);

  std::vector<Edit> edits;
  if (auto done = item_edits(doc->root(), unredacted, redacted, edits); !done) return fail(std::move(done.error()));
  comment_edits(bytes, edits);

  // Edits hold offsets into the original bytes, and working from the end keeps the earlier ones
  // valid: replacing 40 to 50 first does not move an edit at 10 to 15.
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
  std::string out(bytes);
  std::size_t limit = out.size();
  for (const Edit& edit : edits) {
    // `limit` is the start of the edit applied before, so an overlapping edit fails here instead
    // of cutting into a replacement.
    if (edit.start > edit.end || edit.end > limit || !boundary(out, edit.start) || !boundary(out, edit.end)) {
      return fail(std::string(cannot_redact));
    }
    out.replace(edit.start, edit.end - edit.start, edit.replacement);
    limit = edit.start;
  }
  return out;
}

}  // namespace velkaris::redact
