#pragma once
// The in-place switches of Codex's file: the channel, the transport, the login preference and the speed,
// each one key rewritten without a backup; and the connection update, which writes a new address and
// key through a plan with a backup. Call each with the store's mutex held.

#include <functional>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "config/files.hpp"
#include "config/records.hpp"

namespace velkaris::codex {

struct Store;

inline constexpr std::string_view invalid_channel = "模型通道无效。";
inline constexpr std::string_view channel_verify_failed = "通道写入后校验失败，请重新读取配置后重试。";

// The guarded write of one switch, under the write lock of `file` in the lock folder of the data folder
// `data_dir`: the file must still hold `before` ("配置文件已发生变化，请重新操作。" otherwise), then and
// again just before the rename; `after_check` (when given) runs after the first check; then `text` is
// written atomically (0600) and read back, `verify_failed` when what is there is not `text`.
Status write_in_place(const std::filesystem::path& data_dir, const std::filesystem::path& file,
                      const config::Content& before, std::string_view text,
                      const std::function<Status()>& after_check, std::string_view verify_failed);

// Points the current file's top-level `model_provider` at the gateway provider (`channel` "api") or at
// "openai" ("official", which also undoes native discovery and the managed catalog), touching nothing
// else. Re-checks the file before writing, writes it atomically (0600, no backup), reads it back and
// drops every pending plan. {"file": the resolved path, "changed"}; a switch that changes nothing writes
// nothing. On failure the file is as before (or as written when only the read-back differs).
Result<json::Json> switch_channel(Store& store, std::string_view channel);

// The quick switches: `model_providers.custom.supports_websockets` (a gateway provider is needed),
// `model_providers.custom.requires_openai_auth` (its directory made owner-only first) and the service
// tier. SwitchResult {"file", "changed"}; a switch that changes nothing writes nothing and keeps the
// pending plan, one that writes drops it.
Result<json::Json> switch_transport(Store& store, bool supports_websockets);
Result<json::Json> switch_login_preference(Store& store, bool enabled);
Result<json::Json> switch_speed(Store& store, config::Speed speed);

// A new address and key for the stored gateway, refused unless `update` names the current file and its
// revision; the catalog address, the native-discovery record and the actor header move along where they
// followed the old address. Written through a plan with a backup and pruned; nothing when nothing changes.
Status update_connection(Store& store, const config::ConnectionUpdate& update);

}  // namespace velkaris::codex
