#pragma once
// The records and enumerations the page sends as command arguments, read strictly: an object with
// exactly the listed keys (case-sensitive, all required, texts as JSON strings), or an array holding the
// values in the listed order. A repeated key is refused while parsing, so an argument must be parsed by
// json::parse without allow_duplicate_keys. An enumeration is its text or the one-key object form of a
// variant with a null value ({"fast": null}).

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace velkaris::config {

// A gateway connection: {"baseUrl", "apiKey", "model"}, taken as sent (validated where used).
struct Connection {
  std::string base_url;
  std::string api_key;
  std::string model;
  bool operator==(const Connection&) const = default;
};

// An edit of the stored connection against the revision the page saw: {"file", "revision", "baseUrl", "apiKey"}.
struct ConnectionUpdate {
  std::string file;
  std::string revision;
  std::string base_url;
  std::string api_key;
  bool operator==(const ConnectionUpdate&) const = default;
};

enum class Speed { standard, fast };
enum class Tool { codex, claude };
enum class ModelChannel { api, official };
enum class SetupTarget { codex, claude, claude_desktop };

// The JSON text of a variant: "standard", "codex", "claude-desktop", …
std::string_view to_text(Speed value);
std::string_view to_text(Tool value);
std::string_view to_text(ModelChannel value);
std::string_view to_text(SetupTarget value);

// Reads one argument value. The error is the reader's complaint in English (for example
// "missing field `baseUrl`"); the dispatcher puts the command and key names in front of it.
template <class T>
Result<T> decode(const json::Json& value);

template <> Result<Connection> decode<Connection>(const json::Json& value);
template <> Result<ConnectionUpdate> decode<ConnectionUpdate>(const json::Json& value);
template <> Result<Speed> decode<Speed>(const json::Json& value);
template <> Result<Tool> decode<Tool>(const json::Json& value);
template <> Result<ModelChannel> decode<ModelChannel>(const json::Json& value);
template <> Result<SetupTarget> decode<SetupTarget>(const json::Json& value);
// Plain arguments: a JSON string, a JSON boolean.
template <> Result<std::string> decode<std::string>(const json::Json& value);
template <> Result<bool> decode<bool>(const json::Json& value);

}  // namespace velkaris::config
