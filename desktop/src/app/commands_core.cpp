// The commands that live in the dispatcher itself: inspection, backup lists, the official-login queries.

#include "app/commands.hpp"

#include "app/links.hpp"
#include "codex/backups.hpp"
#include "base/locked.hpp"
#include "official_auth/official_auth.hpp"

namespace velkaris::app::commands {

using json::Json;

namespace {

// Runs the body for the argument "tool" on that tool's store, under the store's lock.
template <class ClaudeBody, class CodexBody>
Result<Json> on_store(Context& context, const Args& args, ClaudeBody claude_body, CodexBody codex_body) {
  if (args.get<config::Tool>("tool") == config::Tool::claude) {
    auto store = lock(context.state.claude);
    if (!store) return std::unexpected(store.error());
    return claude_body(**store);
  }
  auto store = lock(context.state.codex);
  if (!store) return std::unexpected(store.error());
  return codex_body(**store);
}

}  // namespace

Result<Json> inspect(Context& context, const Args& args) {
  return on_store(
      context, args, [](const claude::Store& store) { return store.inspect(); },
      [](const codex::Store& store) -> Result<Json> {
        auto inspection = store.inspect();
        if (!inspection) return inspection;
        std::string key;
        const Json& base_url = (*inspection)["baseUrl"];
        if ((*inspection)["hasKey"] == true && base_url.is_string()) {
          auto stored = store.credentials("", base_url.get_ref<const std::string&>());
          if (!stored) return std::unexpected(stored.error());
          key = std::move(stored->api_key);
        }
        (*inspection)["hasOfficialCredentials"] = official_auth::detected(store.path);
        (*inspection)["apiKey"] = std::move(key);
        return inspection;
      });
}

Result<Json> backups(Context& context, const Args& args) {
  return on_store(
      context, args, [](const claude::Store& store) { return store.list(); },
      [](const codex::Store& store) -> Result<Json> {
        auto entries = codex::list_backups(store);
        if (!entries) return std::unexpected(entries.error());
        Json list = Json::array();
        for (Json& entry : *entries) list.push_back(std::move(entry));
        return list;
      });
}

Result<Json> has_official_login(Context& context, const Args&) {
  auto store = lock(context.state.codex);
  if (!store) return std::unexpected(store.error());
  return Json(official_auth::detected((*store)->path));
}

Result<Json> cancel_official_login(Context& context, const Args&) {
  auto login = lock(context.state.login);
  if (!login) return std::unexpected(login.error());
  // The handle stays: the login command owns its lifetime.
  if (**login) (**login)->cancel();
  return Json(nullptr);
}

Result<Json> incoming_tool(Context& context, const Args&) { return app::incoming_tool(context.state.incoming); }

}  // namespace velkaris::app::commands
