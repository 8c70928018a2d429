/*
 * Reads semantic versions and version ranges, orders versions and tests whether one lies in a
 * range. parse_range cuts the text at "||", and parse_alternative turns each piece into a list of
 * plain comparators, so wildcards, "~", "^" and hyphen ranges are gone before any version is
 * tested. contains then needs one alternative whose comparators all hold, and each of them is
 * decided by compare. Nothing is shared between calls. Malformed text, or a bound that would pass
 * 64 bits, gives no result instead of a partial one.
 */
#include "base/semver.hpp"

#include <limits>

namespace velkaris::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// A number without leading zeros that fits 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
  // The empty check has to be here because all_digits accepts empty text; it is what refuses
  // "1..2" and "1.2." further up.
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value never wraps: after 1844674407370955161 a final 5
    // still fits (the 64-bit maximum), a final 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers; numeric pre-release identifiers must not have leading zeros,
// build identifiers may.
std::optional<std::vector<std::string>> identifiers(std::string_view text, bool pre) {
  std::vector<std::string> out;
  while (true) {
    const auto dot = text.find('.');
    const auto part = text.substr(0, dot);
    // Refuses empty text, a doubled dot and a trailing dot, so no stored identifier is ever empty.
    if (part.empty()) return std::nullopt;
    for (char c : part) {
      if (!is_ident_char(c)) return std::nullopt;
    }
    if (pre && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

// Digits-only identifiers compare as numbers and sort below those with a letter or hyphen; the
// others compare as text. So 2 < 10 < "alpha".
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool na = all_digits(a);
  const bool nb = all_digits(b);
  if (na && nb) {
    // Numeric identifiers have no leading zeros, so the longer one is the larger; no size limit.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // At equal length the text order of digits is their numeric order.
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    // Testing `out` is enough to tell the first part, because parsed identifiers are never empty.
    if (!out.empty()) out += '.';
    out += part;
  }
  return out;
}

// ---- ranges ----

// A version as a range writes it: any part may be missing or a wildcard ("x", "X", "*"); a part
// after a wildcard counts as a wildcard too.
struct Partial {
  std::optional<std::uint64_t> major, minor, patch;  // none: wildcard
  // Only used when patch is set, which also means that major and minor are set, since a wildcard
  // leaves every later part unset.
  std::vector<std::string> pre;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Reads "1", "1.2", "1.x", "v1.2.3-rc.1" and the like. Empty text is refused: a wildcard must be
// written out.
std::optional<Partial> parse_partial(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    // Build identifiers are checked and then dropped, as they play no part in ordering.
    if (!identifiers(text.substr(plus + 1), false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Partial out;
  std::optional<std::uint64_t>* parts[] = {&out.major, &out.minor, &out.patch};
  bool wild = false;
  std::size_t count = 0;
  while (count < 3) {
    std::size_t end = 0;
    if (!text.empty() && (text[0] == 'x' || text[0] == 'X' || text[0] == '*')) {
      end = 1;
      wild = true;
    } else {
      while (end < text.size() && is_digit(text[end])) ++end;
      const auto value = number(text.substr(0, end));
      if (!value) return std::nullopt;
      // A number after a wildcard must still be well formed but is discarded: "1.x.3" leaves minor
      // and patch unset, the same as "1.x".
      if (!wild) *parts[count] = *value;
    }
    text.remove_prefix(end);
    ++count;
    if (text.empty() || text[0] != '.' || count == 3) break;
    text.remove_prefix(1);
  }
  if (!text.empty()) {
    if (count != 3 || text[0] != '-') return std::nullopt;
    auto pre = identifiers(text.substr(1), true);
    if (!pre) return std::nullopt;
    out.pre = std::move(*pre);
  }
  return out;
}

using Set = std::vector<Comparator>;

// None at the 64-bit maximum; the below_ functions then return false, and the whole range is
// refused instead of getting a bound that wrapped to 0.
std::optional<std::uint64_t> next(std::uint64_t n) {
  if (n == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return n + 1;
}

Version make(std::uint64_t major, std::uint64_t minor, std::uint64_t patch, std::vector<std::string> pre = {}) {
  return Version{major, minor, patch, std::move(pre), {}};
}

// The lowest version of a release line: "-0" sorts below every other pre-release.
Version floor_of(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
  return make(major, minor, patch, {"0"});
}

// Returns true so that it can end a chain of conditions with the below_ functions, which can fail.
bool add(Set& set, Op op, Version version) {
  set.push_back(Comparator{op, std::move(version)});
  return true;
}

// Below the next major: "< M+1.0.0-0".
bool below_major(Set& set, std::uint64_t major) {
  const auto up = next(major);
  return up && add(set, Op::less, floor_of(*up, 0, 0));
}

bool below_minor(Set& set, std::uint64_t major, std::uint64_t minor) {
  const auto up = next(minor);
  return up && add(set, Op::less, floor_of(major, *up, 0));
}

bool below_patch(Set& set, std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
  const auto up = next(patch);
  return up && add(set, Op::less, floor_of(major, minor, *up));
}

// Requires all three parts to be set; callers test patch first, which implies the other two.
Version full(const Partial& p) { return make(*p.major, *p.minor, *p.patch, p.pre); }

// A plain or operator-prefixed (x-)range: "1.2.x", ">=1.2", "<1".
bool add_primitive(Set& set, std::string_view op, const Partial& p) {
  if (!p.major) {
    // Any version: nothing to add for "", "=", ">=", "<="; no version for "<" and ">".
    if (op == "<" || op == ">") add(set, Op::less, floor_of(0, 0, 0));
    return true;
  }
  const std::uint64_t major = *p.major;
  if (op.empty() || op == "=") {
    // A shortened version stands for its whole line: "1" becomes >=1.0.0 <2.0.0-0 and "1.2"
    // becomes >=1.2.0 <1.3.0-0. The "-0" keeps 2.0.0-alpha out of "1".
    if (!p.minor) return add(set, Op::greater_equal, make(major, 0, 0)) && below_major(set, major);
    if (!p.patch) return add(set, Op::greater_equal, make(major, *p.minor, 0)) && below_minor(set, major, *p.minor);
    return add(set, Op::equal, full(p));
  }
  if (p.patch) {
    const Op kind = op == "<" ? Op::less : op == "<=" ? Op::less_equal : op == ">" ? Op::greater : Op::greater_equal;
    return add(set, kind, full(p));
  }
  const std::uint64_t minor = p.minor.value_or(0);
  // Above a shortened version means past its whole line: ">1.2" is >=1.3.0 and ">1" is >=2.0.0, so
  // 1.2.9 is not in ">1.2".
  if (op == ">") {
    if (!p.minor) {
      const auto up = next(major);
      return up && add(set, Op::greater_equal, make(*up, 0, 0));
    }
    const auto up = next(minor);
    return up && add(set, Op::greater_equal, make(major, *up, 0));
  }
  if (op == ">=") return add(set, Op::greater_equal, make(major, minor, 0));
  if (op == "<") return add(set, Op::less, floor_of(major, minor, 0));
  // "<=": below the next release line.
  return p.minor ? below_minor(set, major, minor) : below_major(set, major);
}

// Lets the patch grow when a minor is given, else the minor too: "~1.2.3" is >=1.2.3 <1.3.0-0,
// "~1" is >=1.0.0 <2.0.0-0.
bool add_tilde(Set& set, const Partial& p) {
  if (!p.major) return true;
  if (!p.minor) return add(set, Op::greater_equal, make(*p.major, 0, 0)) && below_major(set, *p.major);
  const Version low = p.patch ? full(p) : make(*p.major, *p.minor, 0);
  return add(set, Op::greater_equal, low) && below_minor(set, *p.major, *p.minor);
}

// Keeps the leftmost non-zero part fixed: "^1.2.3" ends below 2.0.0-0, "^0.2.3" below 0.3.0-0,
// "^0.0.3" below 0.0.4-0. With parts missing, "^0.0" ends below 0.1.0-0 and "^0" below 1.0.0-0.
bool add_caret(Set& set, const Partial& p) {
  if (!p.major) return true;
  const std::uint64_t major = *p.major;
  if (!p.minor) return add(set, Op::greater_equal, make(major, 0, 0)) && below_major(set, major);
  const std::uint64_t minor = *p.minor;
  if (!p.patch) {
    add(set, Op::greater_equal, make(major, minor, 0));
    return major == 0 ? below_minor(set, major, minor) : below_major(set, major);
  }
  add(set, Op::greater_equal, full(p));
  if (major != 0) return below_major(set, major);
  if (minor != 0) return below_minor(set, major, minor);
  return below_patch(set, major, minor, *p.patch);
}

bool add_hyphen(Set& set, const Partial& from, const Partial& to) {
  if (from.major) add(set, Op::greater_equal, from.patch ? full(from) : make(*from.major, from.minor.value_or(0), 0));
  if (!to.major) return true;
  if (!to.minor) return below_major(set, *to.major);
  if (!to.patch) return below_minor(set, *to.major, *to.minor);
  return add(set, Op::less_equal, full(to));
}

std::string_view operator_of(std::string_view word) {
  // Longer operators come before their own prefixes; with "<" first, "<=1.2" would leave "=1.2" to
  // be read as a version. The returned view is of a literal, so it outlives `word`.
  for (std::string_view op : {"<=", ">=", "~>", "<", ">", "=", "~", "^"}) {
    if (word.starts_with(op)) return op;
  }
  return {};
}

bool only_operator(std::string_view word) { return !word.empty() && operator_of(word).size() == word.size(); }

// The comparators of one alternative, all of which must hold. Blank text gives an empty set, which
// every version satisfies.
std::optional<Set> parse_alternative(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_space(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !is_space(text[end])) ++end;
    words.emplace_back(text.substr(i, end - i));
    i = end;
  }
  Set set;
  // A hyphen range is recognised only as exactly three words with "-" alone in the middle; in any
  // other place a lone "-" fails as a version.
  if (words.size() == 3 && words[1] == "-") {
    const auto from = parse_partial(words[0]);
    const auto to = parse_partial(words[2]);
    if (!from || !to || !add_hyphen(set, *from, *to)) return std::nullopt;
    return set;
  }
  for (std::size_t w = 0; w < words.size(); ++w) {
    std::string word = words[w];
    // An operator may stand apart from its version (">= 1.2.3").
    if (only_operator(word)) {
      if (w + 1 == words.size()) return std::nullopt;
      word += words[++w];
    }
    const std::string_view op = operator_of(word);
    const auto partial = parse_partial(std::string_view(word).substr(op.size()));
    if (!partial) return std::nullopt;
    bool ok = false;
    if (op == "~" || op == "~>") {
      ok = add_tilde(set, *partial);
    } else if (op == "^") {
      ok = add_caret(set, *partial);
    } else {
      ok = add_primitive(set, op, *partial);
    }
    if (!ok) return std::nullopt;
  }
  return set;
}

bool holds(const Comparator& c, const Version& v) {
  // compare ignores build identifiers, so "=1.2.3" also holds for 1.2.3+linux.
  const auto order = compare(v, c.version);
  switch (c.op) {
    case Op::less: return order < 0;
    case Op::less_equal: return order <= 0;
    case Op::greater: return order > 0;
    case Op::greater_equal: return order >= 0;
    case Op::equal: return order == 0;
  }
  return false;
}

}  // namespace

// Needs all three parts and takes no "v", wildcard or surrounding space, unlike the versions
// inside a range.
std::optional<Version> parse(std::string_view text) {
  Version out;
  // The build part is cut off first because it may itself contain "-": in "1.2.3+a-b" there is no
  // pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    out.build = std::move(*build);
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    out.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&out.major, &out.minor, &out.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = i < 2 ? text.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) return std::nullopt;
    const auto value = number(text.substr(0, dot));
    if (!value) return std::nullopt;
    *parts[i] = *value;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return out;
}

// Accepts at most 100 bytes, and only text that its own parsed parts write back unchanged.
bool is_canonical(std::string_view text) {
  if (text.size() > 100) return false;
  const auto version = parse(text);
  return version && to_string(*version) == text;
}

std::string to_string(const Version& version) {
  std::string out = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                    std::to_string(version.patch);
  if (!version.pre.empty()) out += '-' + join(version.pre);
  if (!version.build.empty()) out += '+' + join(version.build);
  return out;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release sorts above its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  // When all shared identifiers are equal the shorter list sorts first: 1.0.0-alpha is below
  // 1.0.0-alpha.1.
  return a.pre.size() <=> b.pre.size();
}

// Always yields at least one alternative. An empty piece counts as one that matches everything, so
// "" and "1.2.3 ||" accept any version; one malformed piece refuses the whole range.
std::optional<Range> parse_range(std::string_view text) {
  Range range;
  while (true) {
    const auto bar = text.find("||");
    auto set = parse_alternative(text.substr(0, bar));
    if (!set) return std::nullopt;
    range.alternatives.push_back(std::move(*set));
    if (bar == std::string_view::npos) return range;
    text.remove_prefix(bar + 2);
  }
}

// Pre-releases are judged by order alone: 1.3.0-beta is in "^1.2.3", 1.2.3-beta is not.
bool contains(const Range& range, const Version& version) {
  for (const auto& set : range.alternatives) {
    bool all = true;
    for (const auto& comparator : set) {
      if (!holds(comparator, version)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

}  // namespace velkaris::semver
