// The commands that live in the dispatcher itself: inspection, backup lists, the official-login queries.

#include "app/commands.hpp"

#include "app/links.hpp"
#include "app/tool_store.hpp"
#include "base/locked.hpp"
#include "official_auth/official_auth.hpp"

namespace velkaris::app::commands {

using json::Json;

Result<Json> inspect(Context& context, const Args& args) {
  return on_store(context.state, args.get<config::Tool>("tool"),
                  [](const config::ToolStore& store) { return store.inspection(); });
}

Result<Json> backups(Context& context, const Args& args) {
  return on_store(context.state, args.get<config::Tool>("tool"),
                  [](const config::ToolStore& store) { return store.backup_list(); });
}

Result<Json> has_official_login(Context& context, const Args&) {
  auto store = lock(context.state.codex);
  if (!store) return fail(store.error());
  return Json(official_auth::detected((*store)->path));
}

Result<Json> cancel_official_login(Context& context, const Args&) {
  auto login = lock(context.state.login);
  if (!login) return fail(login.error());
  // The handle stays: the login command owns its lifetime.
  if (**login) (**login)->cancel();
  return Json(nullptr);
}

Result<Json> incoming_tool(Context& context, const Args&) { return app::incoming_tool(context.state.incoming); }

}  // namespace velkaris::app::commands
