#pragma once
// The native dialogs, shown by the main loop for a waiting worker.

#include <filesystem>
#include <optional>

#include <gtk/gtk.h>

#include "app/shell.hpp"

namespace velkaris::shell {

// Warning dialog with the two buttons, modal over `parent` (may be null): true for the confirming button,
// false for the other one or a dismissal, nullopt when it never answers (the loop ended first). Workers only.
std::optional<bool> confirm(GtkWindow* parent, const app::ConfirmDialog& dialog);

// File-open dialog with the one filter: the picked file, an empty optional when cancelled, nullopt when it
// never answers. Workers only.
std::optional<std::optional<std::filesystem::path>> choose_file(GtkWindow* parent, const app::FileDialog& dialog);

}  // namespace velkaris::shell
