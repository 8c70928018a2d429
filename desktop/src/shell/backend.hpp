#pragma once
// The GTK backend of the shell interface the commands use.

#include "shell/window.hpp"
#include "app/shell.hpp"

namespace velkaris::shell {

// The shell over `window`, which must outlive every use of the result.
app::Shell make_shell(Window& window);

}  // namespace velkaris::shell
