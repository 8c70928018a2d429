#pragma once
// The quick network diagnosis runs only on Windows, which this system is not built for: here it checks
// its argument and declines.

#include <string_view>

#include "codex/store.hpp"
#include "base/locked.hpp"
#include "base/result.hpp"

namespace velkaris::diagnostics {

inline constexpr std::string_view windows_only = "快速排查仅支持 Windows。";

// Takes and releases the Codex store's lock (its poisoned message), then normalises `base_url` (the
// address message); otherwise always fails with windows_only. Runs no diagnosis. Any thread.
Status windows_diagnostics(Locked<codex::Store>& codex, std::string_view base_url);

}  // namespace velkaris::diagnostics
