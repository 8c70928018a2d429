#pragma once
// The window joined to the application below it: the shell interface the commands use, the main loop and
// events the shell's updater reaches the page with, and the shell's commands in the one command table.

#include <memory>

#include "app/command_table.hpp"
#include "app/shell.hpp"
#include "shell/window.hpp"
#include "updater/commands.hpp"

namespace velkaris::shell {

// The shell over `window`, which must outlive every use of the result; its resource table and install
// check are those of `updates`, so the system's own update check keeps what it finds where the updater's
// commands find it.
app::Shell make_shell(Window& window, std::shared_ptr<updater::Commands> updates);

// What the shell's updater commands reach the page with: the main loop and the window's events.
updater::Host updater_host(const Window& window);

// Puts the shell's twelve commands the page may call in `table`, beside the system's: the window's own
// and those of `updates`; then the window hands every message of the page's to `table`, which must
// outlive the window's messages. Main thread, before the page runs.
void add_commands(app::CommandTable& table, Window& window, std::shared_ptr<updater::Commands> updates);

}  // namespace velkaris::shell
