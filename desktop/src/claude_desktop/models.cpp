/*
 * Reads Claude model names in two ways: strictly, to turn a name into a list entry or refuse it,
 * and leniently, to derive a sort key from an entry that already exists. Both look past the vendor
 * prefix only while examining the name; the name they return keeps it. Sorting works out each key
 * once and then compares keys alone, so the order depends on nothing but the entries' names.
 */
#include "claude_desktop/models.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <optional>
#include <utility>

#include "config/files.hpp"
#include "config/validators.hpp"

namespace velkaris::claude_desktop {

namespace {

using json::Json;

constexpr std::string_view million_suffix = "[1m]";
constexpr std::string_view vendor_prefix = "anthropic/";
// In rank order; any other word ranks after all of them.
constexpr std::array<std::string_view, 5> families{"fable", "opus", "sonnet", "haiku", "mythos"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only the name's ASCII letters are folded, so the suffix constant itself must stay in lower case:
// "[1M]" matches "[1m]".
bool has_million_suffix(std::string_view name) {
  if (name.size() < million_suffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - million_suffix.size());
  return std::ranges::equal(tail, million_suffix, [](char c, char s) {
    return (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) == s;
  });
}

std::string_view without_vendor(std::string_view name) {
  if (name.starts_with(vendor_prefix)) name.remove_prefix(vendor_prefix.size());
  return name;
}

// The family word must directly follow "claude-" and a digit must follow it: "claude-sonnet-4-6"
// passes, "claude-sonnet" and "claude-3-5-sonnet" do not. The size test comes first because it
// keeps the index of that digit in range.
bool full_claude_name(std::string_view family_part) {
  return std::ranges::any_of(families, [&](std::string_view family) {
    const std::string prefix = "claude-" + std::string(family) + "-";
    return family_part.size() > prefix.size() && family_part.starts_with(prefix) &&
           is_digit(family_part[prefix.size()]);
  });
}

// An unsigned 32-bit decimal with an optional leading "+", as version pieces are read.
std::optional<std::uint32_t> version_number(std::string_view piece) {
  // std::from_chars accepts no plus sign, so it is cut off here; a lone "+" is then empty and
  // refused.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty() || !std::ranges::all_of(piece, is_digit)) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<Json> model_spec(std::string_view name) {
  const bool million = has_million_suffix(name);
  const std::string_view base = million ? name.substr(0, name.size() - million_suffix.size()) : name;
  if (auto valid = config::model(base); !valid) return fail(valid.error());
  if (!full_claude_name(without_vendor(base))) return fail(not_native_message);
  Json entry = {{"name", std::string(base)}};
  if (million) entry["supports1m"] = true;
  return entry;
}

bool native_model(std::string_view name) { return model_spec(name).has_value(); }

Profile profile(const Json& entry) {
  Profile key;
  if (const auto name = entry.find("name"); entry.is_object() && name != entry.end() && name->is_string()) {
    key.name = name->get<std::string>();
  }
  std::string_view rest = without_vendor(key.name);
  std::size_t index = 0;
  // "claude-opus-4-1" gives the pieces "claude" (skipped), "opus" (rank 1), then versions {4, 1}.
  // Pieces after the family that are not numbers are left out, and an unknown family lands on the
  // end iterator, which is rank 5.
  while (true) {
    const std::size_t dash = rest.find('-');
    const std::string_view piece = rest.substr(0, dash);
    if (index == 1) {
      const auto found = std::ranges::find(families, piece);
      key.rank = static_cast<int>(found - families.begin());
    } else if (index > 1) {
      if (auto number = version_number(piece)) key.versions.push_back(*number);
    }
    if (dash == std::string_view::npos) break;
    rest.remove_prefix(dash + 1);
    ++index;
  }
  return key;
}

bool before(const Profile& a, const Profile& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  // Larger numbers first; a list that extends the other goes first.
  if (a.versions != b.versions) {
    // The swapped arguments give the descending order: for a = {4, 5} and b = {4}, {4} compares
    // less than {4, 5}, so a goes first.
    return std::ranges::lexicographical_compare(b.versions, a.versions);
  }
  return a.name < b.name;
}

void sort_entries(std::vector<Json>& entries) {
  std::vector<std::pair<Profile, Json>> keyed;
  keyed.reserve(entries.size());
  // std::move is only a cast here: the profile is computed before emplace_back runs and takes the
  // entry's contents.
  for (Json& entry : entries) keyed.emplace_back(profile(entry), std::move(entry));
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) { return before(a.first, b.first); });
  for (std::size_t i = 0; i < keyed.size(); ++i) entries[i] = std::move(keyed[i].second);
}

}  // namespace velkaris::claude_desktop
