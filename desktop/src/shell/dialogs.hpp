#pragma once
// The native dialogs, shown by the main loop for a waiting worker.

#include <filesystem>
#include <functional>
#include <optional>

#include <gtk/gtk.h>

#include "app/shell.hpp"

namespace velkaris::shell {

// Runs what it is given on the main loop once the dialogs' parent is on the screen, or drops it when the
// parent goes first (Window::when_shown). Empty: at once.
using WhenShown = std::function<void(std::function<void()>)>;

// Warning dialog with the two buttons, modal over `parent` (may be null) and shown once `when_shown` lets
// it: true for the confirming button, false for the other one or a dismissal, nullopt when it never
// answers (the loop ended first, or the parent went). Workers only.
std::optional<bool> confirm(GtkWindow* parent, WhenShown when_shown, const app::ConfirmDialog& dialog);

// File-open dialog with the one filter, over `parent` as `confirm` is: the picked file, an empty optional
// when cancelled, nullopt when it never answers. Workers only.
std::optional<std::optional<std::filesystem::path>> choose_file(GtkWindow* parent, WhenShown when_shown,
                                                                 const app::FileDialog& dialog);

}  // namespace velkaris::shell
