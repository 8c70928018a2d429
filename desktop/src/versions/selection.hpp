#pragma once
// The user's choice of Codex version: automatic, one detected installation, or versions typed by
// hand; its JSON form (an object tagged by "mode"), and the installations it picks.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "versions/installation.hpp"

namespace velkaris::versions {

struct Auto {
  bool operator==(const Auto&) const = default;
};
struct Installed {
  std::string id;
  bool operator==(const Installed&) const = default;
};
struct Manual {
  std::string kind;
  std::string runtime_version;
  std::optional<std::string> app_version;
  bool operator==(const Manual&) const = default;
};
using Selection = std::variant<Auto, Installed, Manual>;

// {"mode": "auto"}, {"mode": "installed", "id"}, or {"mode": "manual", "kind", "runtimeVersion",
// "appVersion" (null when none)}.
json::Json to_json(const Selection& selection);

// Reads the JSON form. "mode" must name a variant; "installed" and "manual" refuse keys of their
// own other than theirs and need their required keys; "auto" ignores other keys. The values are
// not judged here (select does). The error is the standard message of a JSON reader that names the
// enumeration "internally tagged enum Selection" and its variants "Selection::Installed" and
// "Selection::Manual", e.g. "unknown field `x`, expected `id`".
Result<Selection> selection_from_json(const json::Json& value);

// The installations `selection` picks from `installations`: all of them for auto; the first with the
// id for installed ("请选择有效的已安装版本。" when none has it); for manual, one installation
// {"manual", kind, versions} when the typed versions are valid, else "请输入有效的 Codex CLI 版本。"
// (kind "cli") or "请输入有效的内核版本及应用版本。" (other kinds). An empty app version counts as none.
Result<std::vector<Installation>> select(const std::vector<Installation>& installations, const Selection& selection);

}  // namespace velkaris::versions
