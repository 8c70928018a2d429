/*
 * Reads, writes and applies the user's choice of version. Reading goes from the tag to a mode
 * index, then through one of two field readers (by key for an object, by position for an array)
 * into a shared three-slot array, from which the variant is built. The readers check shape and
 * type only, so a selection that was read may still be refused by select, which looks at ids and
 * version texts. Errors travel back as text, and the first one found ends the reading.
 */
#include "versions/selection.hpp"

#include <array>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "base/semver.hpp"
#include "versions/version_text.hpp"

namespace velkaris::versions {
namespace {

std::unexpected<std::string> invalid_type(const json::Json& value, std::string_view expected) {
  return fail(json::invalid_type(value, expected));
}

std::string quoted_list(std::span<const std::string_view> names) {
  std::string out;
  for (const auto name : names) {
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}`", name);
  }
  return out;
}

// The position of a name is its mode number: read_mode returns it, and selection_from_json and
// build test for 0 and 1. Reordering this list means changing them too.
constexpr std::array<std::string_view, 3> modes{"auto", "installed", "manual"};
constexpr std::array<std::string_view, 1> installed_keys{"id"};
// The order fixes both the positions in the array form and the slots build reads: 0 is the kind, 1
// the runtime version, 2 the app version.
constexpr std::array<std::string_view, 3> manual_keys{"kind", "runtimeVersion", "appVersion"};
constexpr std::string_view enum_name = "internally tagged enum Selection";

// Which variant a "mode" value names.
Result<std::size_t> read_mode(const json::Json& tag) {
  if (!tag.is_string()) return invalid_type(tag, "variant identifier");
  const auto& text = tag.get_ref<const std::string&>();
  for (std::size_t i = 0; i < modes.size(); ++i) {
    if (text == modes[i]) return i;
  }
  return fail(fmt::format("unknown variant `{}`, expected one of {}", json::excerpt(text), quoted_list(modes)));
}

// The text fields of a variant, in declaration order; only "appVersion" may be null or absent.
using Fields = std::array<std::optional<std::string>, 3>;

// An empty slot after success means a null "appVersion"; for other keys null is a type error.
// build relies on this when it dereferences the required slots.
Status read_field(const json::Json& value, std::string_view key, std::optional<std::string>& slot) {
  if (key == "appVersion" && value.is_null()) return {};
  if (!value.is_string()) return invalid_type(value, "a string");
  slot = value.get<std::string>();
  return {};
}

// The fields given as an object (keys in any order).
Result<Fields> fields_from_map(const std::vector<std::pair<std::string, const json::Json*>>& entries,
                               std::span<const std::string_view> keys) {
  Fields fields;
  // Kept apart from the slots because a null "appVersion" leaves its slot empty yet still counts
  // as given, so a second one is a duplicate.
  std::array<bool, 3> seen{};
  for (const auto& [key, value] : entries) {
    // The size of the key list serves as "not found".
    std::size_t index = keys.size();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (key == keys[i]) index = i;
    }
    if (index == keys.size()) {
      const std::string shown = json::excerpt(key);
      return fail(keys.size() == 1 ? fmt::format("unknown field `{}`, expected {}", shown, quoted_list(keys))
                                   : fmt::format("unknown field `{}`, expected one of {}", shown, quoted_list(keys)));
    }
    if (seen[index]) return fail(fmt::format("duplicate field `{}`", key));
    seen[index] = true;
    if (auto status = read_field(*value, key, fields[index]); !status) return fail(status.error());
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!seen[i] && keys[i] != "appVersion") return fail(fmt::format("missing field `{}`", keys[i]));
  }
  return fields;
}

std::string elements(std::size_t n) { return fmt::format("{} element{}", n, n == 1 ? "" : "s"); }

// The fields given by position, after the tag.
Result<Fields> fields_from_seq(std::span<const json::Json> rest, std::span<const std::string_view> keys,
                               std::string_view variant) {
  Fields fields;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Unlike the object form, the array needs a place for every field, even an absent app version:
    // ["manual", "cli", "1.0.0"] stops at i = 2 with "invalid length 2", while a null in fourth
    // place is accepted.
    if (i >= rest.size()) {
      return fail(fmt::format("invalid length {}, expected struct variant Selection::{} with {}", i, variant,
                              elements(keys.size())));
    }
    if (auto status = read_field(rest[i], keys[i], fields[i]); !status) return fail(status.error());
  }
  if (rest.size() > keys.size()) {
    return fail(fmt::format("invalid length {}, expected {} in sequence", rest.size(), elements(keys.size())));
  }
  return fields;
}

// Expects mode 1 or 2 and fields from a reader that succeeded, so the slots dereferenced here are
// filled; "auto" returns before reaching it.
Selection build(std::size_t mode, Fields& fields) {
  if (mode == 1) return Installed{*fields[0]};
  return Manual{*fields[0], *fields[1], fields[2]};
}

}  // namespace

json::Json to_json(const Selection& selection) {
  json::Json out = json::Json::object();
  if (std::holds_alternative<Auto>(selection)) {
    out["mode"] = "auto";
  } else if (const auto* installed = std::get_if<Installed>(&selection)) {
    out["mode"] = "installed";
    out["id"] = installed->id;
  } else {
    const auto& manual = std::get<Manual>(selection);
    out["mode"] = "manual";
    out["kind"] = manual.kind;
    out["runtimeVersion"] = manual.runtime_version;
    out["appVersion"] = manual.app_version ? json::Json(*manual.app_version) : json::Json();
  }
  return out;
}

Result<Selection> selection_from_json(const json::Json& value) {
  if (value.is_object()) {
    std::optional<std::size_t> mode;
    // Points into `value` instead of copying; the entries are used up before this function
    // returns.
    std::vector<std::pair<std::string, const json::Json*>> rest;
    for (const auto& [key, item] : value.items()) {
      if (key != "mode") {
        rest.emplace_back(key, &item);
        continue;
      }
      if (mode) return fail("duplicate field `mode`");
      auto read = read_mode(item);
      if (!read) return fail(read.error());
      mode = *read;
    }
    if (!mode) return fail("missing field `mode`");
    if (*mode == 0) return Auto{};  // further keys are ignored
    auto fields = *mode == 1 ? fields_from_map(rest, installed_keys) : fields_from_map(rest, manual_keys);
    if (!fields) return fail(fields.error());
    return build(*mode, *fields);
  }
  if (value.is_array()) {
    // The reader also takes the tag and then the fields by position.
    if (value.empty()) return fail("missing field `mode`");
    auto mode = read_mode(value[0]);
    if (!mode) return fail(mode.error());
    // The empty array was refused above, so stepping over the tag stays within the array.
    const std::span<const json::Json> rest(value.get_ref<const json::Json::array_t&>().data() + 1, value.size() - 1);
    if (*mode == 0) {
      // Stricter than the object form: ["auto", 5] fails with "invalid length 1, expected 0
      // elements in sequence".
      if (!rest.empty()) return fail(fmt::format("invalid length {}, expected {} in sequence", rest.size(), elements(0)));
      return Auto{};
    }
    auto fields = *mode == 1 ? fields_from_seq(rest, installed_keys, "Installed")
                             : fields_from_seq(rest, manual_keys, "Manual");
    if (!fields) return fail(fields.error());
    return build(*mode, *fields);
  }
  return invalid_type(value, enum_name);
}

Result<std::vector<Installation>> select(const std::vector<Installation>& installations, const Selection& selection) {
  if (std::holds_alternative<Auto>(selection)) return installations;
  if (const auto* installed = std::get_if<Installed>(&selection)) {
    for (const auto& installation : installations) {
      if (installation.id == installed->id) return std::vector<Installation>{installation};
    }
    return fail("请选择有效的已安装版本。");
  }
  const auto& manual = std::get<Manual>(selection);
  std::optional<std::string> app = manual.app_version;
  // Must run before the checks below, or a "cli" choice with an empty app version would be refused
  // for having one.
  if (app && app->empty()) app.reset();
  // A command-line tool has no app version, so "cli" with "1.2.3" as app version fails. For
  // "desktop" it may be missing, but "1.2" fails because app_parts needs at least three numbers.
  if (manual.kind == "cli") {
    if (!semver::is_canonical(manual.runtime_version) || app) return fail("请输入有效的 Codex CLI 版本。");
  } else if (manual.kind != "desktop" || !semver::is_canonical(manual.runtime_version) || (app && !app_parts(*app))) {
    return fail("请输入有效的内核版本及应用版本。");
  }
  return std::vector<Installation>{Installation{"manual", manual.kind, manual.runtime_version, app}};
}

}  // namespace velkaris::versions
