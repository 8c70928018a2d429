#pragma once
// The system's commands and their dispatch: each with its argument keys and types in decoding order,
// whether it runs at once on the main thread or on a worker, and its body. App::setup puts them all in the
// one command table (command_table.hpp), beside the shell's.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "claude/settings.hpp"
#include "config/records.hpp"
#include "base/json.hpp"
#include "app/app.hpp"
#include "app/command_table.hpp"
#include "app/state.hpp"
#include "app/shell.hpp"
#include "base/result.hpp"
#include "versions/selection.hpp"

namespace velkaris::app {

inline constexpr std::string_view not_available = "此功能尚未在此版本中提供。";

// What a body needs besides its arguments.
struct Context {
  AppState& state;
  const Shell& shell;
  const Overrides& overrides;
  // Starts a task that outlives its command (the catalog sync after a channel switch); the application
  // waits for it before it ends. Any thread.
  std::function<void(std::function<void()>)> spawn;
};

// The argument types of the table. `options` stays raw JSON: its record reader belongs to its command.
enum class Type { text, boolean, tool, speed, channel, connection, update, mapping, options, selection };

struct Param {
  std::string_view key;
  Type type;
  bool optional = false;
};

using Value = std::variant<std::string, bool, config::Tool, config::Speed, config::ModelChannel, config::Connection,
                           config::ConnectionUpdate, claude::Mapping, versions::Selection, json::Json>;

// The decoded arguments of one call, by key; an absent optional argument has no entry.
class Args {
 public:
  // A required argument of the command (the table guarantees it was decoded).
  template <class T>
  const T& get(std::string_view key) const {
    return std::get<T>(values_.at(std::string(key)));
  }
  // An optional argument, none when it was missing or null.
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    const auto found = values_.find(std::string(key));
    if (found == values_.end()) return std::nullopt;
    return std::get<T>(found->second);
  }
  void set(std::string_view key, Value value) { values_.insert_or_assign(std::string(key), std::move(value)); }

 private:
  std::map<std::string, Value> values_;
};

using Body = Result<json::Json> (*)(Context&, const Args&);

enum class Runs { main_thread, worker };

struct Command {
  std::string_view name;
  Runs runs;
  std::vector<Param> params;  // in decoding order
  Body body;                  // null while the command's function is not part of this build
};

// Every command of the system's, in the order of the table.
std::span<const Command> command_table();

// The command of exactly this name, or null.
const Command* find_command(std::string_view name);

// "invalid args `KEY` for command `NAME`: COMPLAINT" (bodies use it for records they read themselves).
std::string invalid_args(std::string_view command, std::string_view key, std::string_view complaint);

// Decodes `args` in table order, stopping at the first failure; extra keys are ignored.
Result<Args> decode_args(const Command& command, const json::Json& args);

// Decodes and runs the body. Never throws: an exception leaving the body answers poisoned_message.
Result<json::Json> run(const Command& command, Context& context, const json::Json& args);

}  // namespace velkaris::app
