#pragma once
// How the page's script runs. The page is one small form: JavaScriptCore's optimising compilers (its DFG
// and FTL tiers) never pay back their compile time and memory in the page's lifetime, so the web engine's
// processes run it in the interpreter and the baseline compiler only: the page starts sooner and takes
// several megabytes less. The engine takes the setting from the environment its processes inherit.

#include <gio/gio.h>

namespace velkaris::shell {

// The engine's setting for this, as its environment carries it.
inline constexpr const char* script_tiers_variable = "JSC_useDFGJIT";
inline constexpr const char* script_tiers_value = "0";

// Sets the variable for the web engine's processes, unless the environment already names it (a value of
// its own stays, for a bug report). Call first in main, while the process has one thread.
void limit_script_tiers();

// A launch context for the programs the application opens (the default browser, the text editor): they
// get the application's environment without the web engine's setting above and the drawing settings of
// rendering.hpp, which are the application's own. The caller owns the result. Main thread.
GAppLaunchContext* launch_context();

}  // namespace velkaris::shell
