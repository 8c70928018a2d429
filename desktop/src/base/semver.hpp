#pragma once
// Semantic versions (SemVer 2.0.0): strict parsing, canonical printing, precedence, and version
// ranges in the comparator syntax package managers use (">=1.2.3 <2", "^1.2", "~1.2.3",
// "1.2.3 - 2", "1.x", alternatives joined by "||"). Pure functions; any thread may call them.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaris::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, after "-"
  std::vector<std::string> build;  // build metadata identifiers, after "+"
};

// The version `text` spells under the SemVer 2.0.0 grammar exactly (no "v", no blanks, no
// leading zeros in numbers or numeric pre-release identifiers, numbers that fit 64 bits); else none.
std::optional<Version> parse(std::string_view text);

// True when `text` is at most 100 bytes and a version written exactly in its canonical form (what
// `parse` takes and `to_string` prints back unchanged). The one test of a version text that every
// module asking peers and tools about versions shares.
bool is_canonical(std::string_view text);

// The canonical text: "MAJOR.MINOR.PATCH[-PRE][+BUILD]".
std::string to_string(const Version& version);

// SemVer precedence; build metadata does not count.
std::strong_ordering compare(const Version& a, const Version& b);

enum class Op { less, less_equal, greater, greater_equal, equal };

struct Comparator {
  Op op = Op::equal;
  Version version;
};

// A range: a version is inside when, for some alternative, it satisfies every comparator of it
// (an empty alternative admits every version).
struct Range {
  std::vector<std::vector<Comparator>> alternatives;
};

// The range `text` spells, or none when it is not a range. Partial versions, "x"/"*" wildcards,
// "~", "^" and hyphen ranges are turned into plain comparators as package managers define them.
std::optional<Range> parse_range(std::string_view text);

// Whether `version` lies in `range`, in plain precedence order: a pre-release version is inside
// a range whenever its precedence is (0.157.0-alpha.1 is inside ">=0.156.0").
bool contains(const Range& range, const Version& version);

}  // namespace velkaris::semver
