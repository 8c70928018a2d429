#include "app/pruning.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace velkaris::app {

json::Json prune_result(const config::Store& store, json::Json result) {
  if (!result.is_object()) return result;
  const auto found = result.find("backupId");
  if (found == result.end() || !found->is_string()) return result;

  std::vector<std::string> kept{found->get<std::string>()};
  const auto entries = store.list();  // newest first; backups that do not load are absent, so never pruned
  if (!entries) {
    result["warning"] = prune_warning;
    return result;
  }
  for (const json::Json& entry : *entries) {
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_string()) continue;
    const std::string& name = id->get_ref<const std::string&>();
    if (std::ranges::find(kept, name) != kept.end()) continue;
    if (kept.size() < kept_backups) {
      kept.push_back(name);
      continue;
    }
    if (!config::Store::delete_backup(store.root, name)) {
      // The backups after the failing one stay; the user checks the history.
      result["warning"] = prune_warning;
      break;
    }
  }
  return result;
}

}  // namespace velkaris::app
