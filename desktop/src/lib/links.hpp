#pragma once
// The intake of configuration links: each link is checked and kept in the link slot, then the page is told
// ("incoming-changed") and the window comes to the front. A link never writes anything by itself.

#include <cstddef>
#include <string_view>

#include "json.hpp"
#include "lib/state.hpp"
#include "platform/platform.hpp"
#include "platform/shell.hpp"
#include "result.hpp"

namespace velkaris::lib {

inline constexpr std::string_view invalid_link = "配置链接无效，请从网站重新打开。";
inline constexpr std::string_view incoming_event = "incoming-changed";
inline constexpr std::size_t max_link_size = 8'192;
// The same link text again within this span is ignored.
inline constexpr std::chrono::seconds repeat_window{2};

// What the link leaves in the slot: nothing (no query pairs), the message of its first failed check,
// or the target with its normalised connection. Pure.
Pending check_link(std::string_view link);

// Records one link in `incoming` (unless it repeats the last one within repeat_window), then emits the
// event and shows the window, also when the slot is poisoned (the link is then dropped). Never fails.
// Main thread.
void receive(Locked<IncomingState>& incoming, const platform::Clock& clock, const platform::Shell& shell,
             std::string_view link);

// The links of one delivery while running (a JSON array of URL texts), each in its normalised form; the
// whole delivery is ignored unless every element is a string that parses as a URL. Main thread.
void receive_urls(Locked<IncomingState>& incoming, const platform::Clock& clock, const platform::Shell& shell,
                  const json::Json& payload);

// "codex", "claude", "claude-desktop" for a pending valid link, else null; only the lock's message.
Result<json::Json> incoming_tool(Locked<IncomingState>& incoming);

// Whether `model` is a full Claude model name, as Claude Desktop needs one.
bool native_model(std::string_view model);

}  // namespace velkaris::lib
