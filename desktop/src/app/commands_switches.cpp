// The quick switches of the Codex file (transport, login preference, speed), written in place without a
// backup (codex/switches.hpp), and the connection update of either tool, written with one.

#include "app/commands.hpp"

#include <string>
#include <string_view>

#include "app/tool_store.hpp"
#include "codex/switches.hpp"

namespace velkaris::app::commands {

using json::Json;

namespace {

// A quick switch of the Codex file under its store's lock; Claude Code refuses it with `claude_refusal`.
template <class Switch>
Result<Json> quick_switch(Context& context, const Args& args, std::string_view claude_refusal, Switch change) {
  if (args.get<config::Tool>("tool") == config::Tool::claude) return fail(claude_refusal);
  auto store = lock(context.state.codex);
  if (!store) return fail(store.error());
  return change(**store);
}

}  // namespace

Result<Json> switch_transport(Context& context, const Args& args) {
  const bool wanted = args.get<bool>("supportsWebsockets");
  return quick_switch(context, args, "Claude Code 不支持此传输协议切换。",
                      [wanted](codex::Store& store) { return codex::switch_transport(store, wanted); });
}

Result<Json> switch_login_preference(Context& context, const Args& args) {
  const bool wanted = args.get<bool>("enabled");
  return quick_switch(context, args, "Claude Code 不支持此登录设置。",
                      [wanted](codex::Store& store) { return codex::switch_login_preference(store, wanted); });
}

Result<Json> switch_speed(Context& context, const Args& args) {
  const config::Speed speed = args.get<config::Speed>("speed");
  return quick_switch(context, args, "Claude Code 不支持此速度切换。",
                      [speed](codex::Store& store) { return codex::switch_speed(store, speed); });
}

Result<Json> update_connection(Context& context, const Args& args) {
  const auto& update = args.get<config::ConnectionUpdate>("update");
  auto done = on_store(context.state, args.get<config::Tool>("tool"),
                       [&](config::ToolStore& store) { return store.update_connection(update); });
  if (!done) return fail(done.error());
  return inspect(context, args);
}

}  // namespace velkaris::app::commands
