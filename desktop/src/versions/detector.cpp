#include <algorithm>

#include "versions/detect.hpp"

namespace velkaris::versions {

namespace {

bool has_runtime(const Installation& installation) { return installation.runtime_version.has_value(); }

}  // namespace

Result<bool> Detector::refresh(const std::optional<Selection>& given, bool force, const Places& places,
                               const CancelToken* cancel) {
  bool changed = false;
  // Detection is costly (several child runs): once something was found, even a forced refresh
  // keeps the list; only an empty list is looked at again, and only when no selection is given.
  if (!detected || (force && !given && installations.empty())) {
    installations = detect_with_runtimes(places, cancel).installations;
    detected = true;
    if (const auto* chosen = std::get_if<Installed>(&selection)) {
      const bool present = std::ranges::any_of(installations, [&](const Installation& i) { return i.id == chosen->id; });
      if (!present) {
        selection = Auto{};
        changed = true;
      }
    }
  }
  if (given) {
    if (auto picked = select(installations, *given); !picked) return fail(picked.error());
    selection = *given;
    changed = true;
  }
  if (std::holds_alternative<Auto>(selection)) {
    auto pick = std::ranges::find_if(installations, [](const Installation& i) { return i.kind == "desktop" && has_runtime(i); });
    if (pick == installations.end()) pick = std::ranges::find_if(installations, has_runtime);
    if (pick != installations.end()) {
      selection = Installed{pick->id};
      changed = true;
    }
  }
  return changed;
}

}  // namespace velkaris::versions
