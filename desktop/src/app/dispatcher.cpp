/*
 * Finds a command by its exact name, turns the caller's JSON arguments into typed values and runs
 * the command's body on them. Control goes from run to decode_args, which takes the parameters in
 * table order and hands each present value to read. The body sees its arguments only once all of
 * them have decoded. Failures on this path come back as a message, and an exception becomes one
 * too.
 */
#include "app/dispatcher.hpp"

#include <exception>

#include <fmt/format.h>

#include "base/locked.hpp"

namespace velkaris::app {

namespace {

using json::Json;

// Reads one present value with the reader of its type.
Result<Value> read(Type type, const Json& value) {
  // The decoders return different result types; this moves each into the one Value variant. Its
  // error passes through unchanged, since decode_args adds the key and command name.
  auto wrap = [](auto decoded) -> Result<Value> {
    if (!decoded) return fail(decoded.error());
    return Value(std::move(*decoded));
  };
  switch (type) {
    case Type::text: return wrap(config::decode<std::string>(value));
    case Type::boolean: return wrap(config::decode<bool>(value));
    case Type::tool: return wrap(config::decode<config::Tool>(value));
    case Type::speed: return wrap(config::decode<config::Speed>(value));
    case Type::channel: return wrap(config::decode<config::ModelChannel>(value));
    case Type::connection: return wrap(config::decode<config::Connection>(value));
    case Type::update: return wrap(config::decode<config::ConnectionUpdate>(value));
    case Type::mapping: return wrap(claude::decode_mapping(value));
    case Type::selection: return wrap(versions::selection_from_json(value));
    case Type::options: return Value(value);
  }
  return fail("unknown argument type");
}

}  // namespace

const Command* find_command(std::string_view name) {
  for (const Command& command : command_table()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::string invalid_args(std::string_view command, std::string_view key, std::string_view complaint) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, complaint);
}

Result<Args> decode_args(const Command& command, const Json& args) {
  Args decoded;
  for (const Param& param : command.params) {
    const Json* value = nullptr;
    // Arguments that are not an object count as having no keys: a command without parameters still
    // runs, one with a required key reports it missing.
    if (args.is_object()) {
      if (const auto found = args.find(param.key); found != args.end()) value = &*found;
    }
    // Null counts as absent only for an optional parameter. For a required one it goes on to the
    // reader of its type.
    if (value == nullptr || (param.optional && value->is_null())) {
      if (param.optional) continue;
      return fail(fmt::format("missing required key `{}` for command `{}`", param.key, command.name));
    }
    auto read_value = read(param.type, *value);
    if (!read_value) return fail(invalid_args(command.name, param.key, read_value.error()));
    decoded.set(param.key, std::move(*read_value));
  }
  return decoded;
}

Result<Json> run(const Command& command, Context& context, const Json& args) {
  try {
    auto decoded = decode_args(command, args);
    if (!decoded) return fail(decoded.error());
    // Tested after decoding, so a command without a body still reports wrong arguments first.
    if (command.body == nullptr) return fail(std::string(not_available));
    return command.body(context, *decoded);
  } catch (...) {
    // A body that throws may leave state half changed; the lock it held is poisoned and says the same.
    return fail(std::string(poisoned_message));
  }
}

}  // namespace velkaris::app
