#pragma once
// Plan application: the only way a prepared plan reaches the disk, with a backup first when asked and a
// read-back at the end.

#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace velkaris::codex {

struct Store;

// Takes the plan out of the store's plans (whatever happens next), checks that it is fresh and that its
// file is unchanged, backs the file up when asked, writes the side files and then the file atomically
// (putting the side files back when a write fails) and reads the file back. {"file", "backupId"}
// ("backupId" only with a backup), or one message. Call with the store's mutex held.
Result<json::Json> apply(Store& store, std::string_view plan_id, bool backup);

}  // namespace velkaris::codex
