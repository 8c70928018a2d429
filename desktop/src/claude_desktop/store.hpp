#pragma once
// Claude Desktop's gateway configuration: four JSON files written as one change, with a snapshot for
// recovery by hand, a byte guard against other writers and a rollback in reverse order. The store holds
// only paths; callers build it per command and use it under the Claude Desktop lock.

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/files.hpp"
#include "config/records.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace velkaris::claude_desktop {

namespace fs = std::filesystem;

// The system's own entry in Claude Desktop's configuration library.
inline constexpr std::string_view entry_id = "8a6b4459-8b93-4dc2-a094-b734be1a9190";
inline constexpr std::size_t max_models = 200;

inline constexpr std::string_view changed_message = "Claude 配置已被其他程序修改，请关闭 Claude 后重试。";
inline constexpr std::string_view rollback_failed_message = "配置未完成，部分文件无法自动还原；原始备份已保留。";

// The options the page sends. Without any, the command uses these defaults.
struct Options {
  bool model_discovery = true;
  bool context1m = true;
  bool allow_all_websites = false;
  std::vector<std::string> models;
  bool operator==(const Options&) const = default;
};

// Reads {"modelDiscovery", "context1m", "allowAllWebsites"?, "models"} or the array of the four; the
// error is the reader's complaint in English naming "struct Options".
Result<Options> decode_options(const json::Json& value);

// The four files around one change, in write order.
struct Snapshot {
  std::array<fs::path, 4> paths;
  std::array<config::Content, 4> before;
  std::array<std::string, 4> after;
};

// {"paths", "before", "after"} in compact JSON, bytes as arrays of numbers, an absent file as null.
std::string serialise(const Snapshot& snapshot);

// One file's object: absent bytes give {}; fails with "Claude 桌面版配置不是有效的 JSON，未修改任何文件。"
// or "Claude 桌面版配置必须是 JSON 对象。".
Result<json::Json> document(const config::Content& bytes);

// Undoes file `index` when it still holds exactly what the change wrote (removed when it was new, else its
// old bytes written back); nothing to do when it already holds the old state. Fails, leaving the file
// alone, when someone else changed or removed it.
Status restore_one(const Snapshot& snapshot, std::size_t index);

struct Store {
  fs::path official_dir;  // Claude's normal profile folder "Claude"
  fs::path gateway_dir;   // its gateway profile folder "Claude-3p"
  fs::path snapshot_dir;  // "backups" in the system's Claude Desktop working directory

  // The store of Claude's two profiles in `support` (the folder where desktop applications keep their
  // data) with its snapshots in "backups" of the working directory `working_dir`; nothing is created.
  static Store of_profiles(const fs::path& support, const fs::path& working_dir);

  // Library entry, library index, gateway profile configuration, normal profile configuration.
  std::array<fs::path, 4> paths() const;

  // Writes the connection and options into the four files. Before any file is touched: every model and
  // the address and key are checked, all four are read and parsed, the new texts made and one snapshot
  // file written. Then each file is re-checked against what was read and replaced atomically; when one
  // fails, those already written are undone in reverse order. An empty (white-space) key keeps the stored
  // one, but only for the address it was stored with (claude::same_gateway): "请输入 API 密钥。" when none
  // is stored, "请输入此地址对应的密钥。" when it was stored for another address. `before_check` (tests)
  // runs just before file i is re-checked.
  Status apply(const config::Connection& connection, const Options& options,
               const std::function<void(std::size_t)>& before_check = {}) const;

  // The DesktopState of the page, read from the library entry, the index and the normal profile.
  Result<json::Json> inspect() const;
};

}  // namespace velkaris::claude_desktop
