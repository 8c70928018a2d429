#pragma once
// The one application state, made once by setup and handed to every command, and the slot of the
// configuration link that has not been applied yet.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "claude/store.hpp"
#include "config/records.hpp"
#include "codex/store.hpp"
#include "base/locked.hpp"
#include "matching/service.hpp"
#include "platform/platform.hpp"
#include "versions/command.hpp"

namespace velkaris::app {

namespace fs = std::filesystem;

// A configuration link that passed every check: where it goes and the connection it carries (the base
// address normalised, ending in "/v1", also for the Claude targets; the key trimmed).
struct IncomingLink {
  config::SetupTarget target;
  config::Connection connection;
  bool operator==(const IncomingLink&) const = default;
};

// Nothing pending, the message of a refused link, or a valid link.
using Pending = std::variant<std::monostate, std::string, IncomingLink>;

struct LastLink {
  std::string digest;              // lowercase hex SHA-256 of the link text
  std::chrono::nanoseconds at{};   // its arrival on the uptime clock
};

struct IncomingState {
  Pending pending;
  std::optional<LastLink> last;
  // Counts every received link but an ignored repeat; long commands note it before they start and
  // compare it before they write.
  std::uint64_t generation = 0;
};

// Fields in the order the lock order reads them apart: matching first, then incoming, then one of
// codex, claude or desktop_lock. Only matching may be held across a wait.
struct AppState {
  AppState(codex::Store codex_store, claude::Store claude_store, fs::path desktop, matching::Service service,
           platform::Clock uptime = platform::system_clock())
      : codex(std::move(codex_store)), claude(std::move(claude_store)), desktop_dir(std::move(desktop)),
        matching(std::move(service)), clock(std::move(uptime)) {}

  Locked<codex::Store> codex;
  // The cancel handle of the running official login, when one runs.
  Locked<std::optional<versions::CancelToken>> login;
  Locked<claude::Store> claude;
  fs::path desktop_dir;  // "claude-desktop" in the data directory; never created here
  Locked<Nothing> desktop_lock;
  Locked<IncomingState> incoming;
  Locked<matching::Service> matching;
  platform::Clock clock;  // the link repeat filter ages on its uptime
};

}  // namespace velkaris::app
