#pragma once
// The one place a command picks the store of the tool it was asked for: everything both stores do
// (config/tool_store.hpp) is then written once.

#include <utility>

#include "app/state.hpp"
#include "base/locked.hpp"
#include "config/records.hpp"
#include "config/tool_store.hpp"

namespace velkaris::app {

// Runs `body` on the store of `tool` with that store's mutex held, and answers what it answers; a
// poisoned lock answers its message.
template <class Body>
auto on_store(AppState& state, config::Tool tool, Body&& body) -> decltype(body(std::declval<config::ToolStore&>())) {
  const auto locked = [&](auto& store) -> decltype(body(std::declval<config::ToolStore&>())) {
    auto held = lock(store);
    if (!held) return fail(held.error());
    return body(static_cast<config::ToolStore&>(**held));
  };
  if (tool == config::Tool::claude) return locked(state.claude);
  return locked(state.codex);
}

}  // namespace velkaris::app
