#pragma once
// The one table of every command the page may send, by name: the system's own (command_table() of
// dispatcher.hpp, which App::setup puts in) and the shell's beside them, each put in by whoever answers it
// (the window its own "plugin:app|…", "plugin:event|…" and "plugin:window|…"; the shell's updater its
// "plugin:updater|…", "plugin:resources|close" and "plugin:process|restart", through
// add_updater_commands). The window hands every message of the page's to it, the test harness every
// request.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace velkaris::app {

// The answer to one command: the JSON value, or the one error text.
using Reply = std::function<void(Result<json::Json>)>;

// Answers one command: reads its own arguments from the object it is given and calls `reply` exactly
// once, on the main thread, before it returns or later.
using Handler = std::function<void(const json::Json& args, Reply reply)>;

// The shell's answer to a name that is no command.
std::string unknown_command(std::string_view name);

class CommandTable {
 public:
  // Puts the command `name` in the table; false, and the table unchanged, when it holds that name
  // already. Main thread, before the page runs.
  bool add(std::string_view name, Handler handler);

  // Whether the table holds exactly this name.
  bool contains(std::string_view name) const;

  // Runs the command `name` on `args`; a name the table does not hold answers unknown_command. Main thread.
  void invoke(std::string_view name, const json::Json& args, Reply reply) const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace velkaris::app
