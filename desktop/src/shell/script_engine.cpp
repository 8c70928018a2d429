#include "shell/script_engine.hpp"

#include <cstdlib>

#include <gdk/gdk.h>

#include "shell/rendering.hpp"

namespace velkaris::shell {

void limit_script_tiers() { setenv(script_tiers_variable, script_tiers_value, /*overwrite=*/0); }

GAppLaunchContext* launch_context() {
  GdkDisplay* display = gdk_display_get_default();
  // The display's own context also tells the desktop a program is starting (startup notification).
  GAppLaunchContext* context = display != nullptr ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display))
                                                  : g_app_launch_context_new();
  g_app_launch_context_unsetenv(context, script_tiers_variable);
  for (const auto& setting : process_drawing_settings) g_app_launch_context_unsetenv(context, setting.first);
  return context;
}

}  // namespace velkaris::shell
