#pragma once
// The GTK backend of the shell interface the commands use.

#include "platform/linux/shell/window.hpp"
#include "platform/shell.hpp"

namespace velkaris::platform::gtk {

// The shell over `window`, which must outlive every use of the result.
Shell make_shell(Window& window);

}  // namespace velkaris::platform::gtk
