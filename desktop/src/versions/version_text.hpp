#pragma once
// Pure judgements of version texts: the command-line tool's "--version" answer and desktop-app
// version numbers (canonical semantic versions are semver::is_canonical). None of them fails with a message.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkaris::versions {

// The four numbers of a desktop app's version ("1.2.3" reads as 1, 2, 3, 0).
using AppParts = std::array<std::uint64_t, 4>;

// The version in the tool's answer to "--version": the first two words of the whole output
// (split at Unicode white space) must be "codex" or "codex-cli" and a valid version.
// Returns that second word unchanged, or nothing.
std::optional<std::string> parse_version(std::string_view output);

// A dotted text of three or four plain decimal numbers (no leading zeros, each below 2^53,
// at most 64 bytes) read as four numbers; nothing for any other text.
std::optional<AppParts> app_parts(std::string_view text);

// The app's version in a package database's answer ("1:26.1217.40110-1" from dpkg, "26.1217.40110" from
// rpm): white space around it, a numeric epoch ("N:") and a packaging revision (from the last "-") are
// left out, and what remains must pass app_parts. Nothing for any other answer.
std::optional<std::string> package_app_version(std::string_view answer);

}  // namespace velkaris::versions
