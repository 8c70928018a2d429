#pragma once
// Asking the user through the shell's native confirmation dialog, as the commands that change or apply
// something on the user's word do.

#include <string_view>

#include "app/shell.hpp"
#include "base/result.hpp"

namespace velkaris::app {

inline constexpr std::string_view unconfirmed_message = "确认操作未完成。";

// The user's answer (true for the confirming button), or unconfirmed_message when the dialog ends without
// one (a shell without dialogs counts as that). Blocks the calling worker until then: never call it on
// the main thread or while holding a state lock.
Result<bool> ask(const Shell& shell, const ConfirmDialog& dialog);

}  // namespace velkaris::app
