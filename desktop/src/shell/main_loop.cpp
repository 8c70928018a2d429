#include "shell/main_loop.hpp"

#include <glib.h>

namespace velkaris::shell {

void post_to_main(std::function<void()> task) {
  // An idle source rather than g_main_context_invoke: the task always runs on the loop's own thread and
  // never inside the caller, even when the caller is the main thread.
  auto* held = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

}  // namespace velkaris::shell
