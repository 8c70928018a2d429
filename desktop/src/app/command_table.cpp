#include "app/command_table.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace velkaris::app {

// The name is shown whole: a NUL or line break in it would otherwise cut the message or fake a second one.
std::string unknown_command(std::string_view name) {
  return fmt::format("command not found: {}", text::visible_controls(name));
}

bool CommandTable::add(std::string_view name, Handler handler) {
  return handlers_.try_emplace(std::string(name), std::move(handler)).second;
}

bool CommandTable::contains(std::string_view name) const { return handlers_.find(name) != handlers_.end(); }

void CommandTable::invoke(std::string_view name, const json::Json& args, Reply reply) const {
  const auto found = handlers_.find(name);
  if (found == handlers_.end()) return reply(fail(unknown_command(name)));
  found->second(args, std::move(reply));
}

}  // namespace velkaris::app
