#pragma once
// The clean-up that ends every Codex write that took a backup: the new backup and the nine newest others
// stay, older ones go to the Trash. A failing clean-up never fails the write; it adds a warning.

#include <cstddef>
#include <string_view>

#include "config/store.hpp"
#include "base/json.hpp"

namespace velkaris::app {

inline constexpr std::size_t kept_backups = 10;
inline constexpr std::string_view prune_warning = "配置已完成，但旧备份清理失败，请到历史备份中检查。";

// Call with the Codex store's mutex held. Without a "backupId" text in `result` nothing happens. Otherwise
// keeps that backup and the nine newest others (whatever their kind) and moves every older one that loads
// to the Trash; when the list or a deletion fails, the walk stops there and "warning" is added. Answers
// `result`, possibly with "warning".
json::Json prune_result(const config::Store& store, json::Json result);

}  // namespace velkaris::app
