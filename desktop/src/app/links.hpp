#pragma once
// The intake of configuration links: each link is checked and kept in the link slot, then the page is told
// ("incoming-changed") and the window comes to the front. A link never writes anything by itself.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "app/state.hpp"
#include "platform/platform.hpp"
#include "app/shell.hpp"
#include "base/result.hpp"

namespace velkaris::app {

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
void receive(Locked<IncomingState>& incoming, const platform::Clock& clock, const Shell& shell,
             std::string_view link);

// The links of one delivery while running (a JSON array of URL texts), each in its normalised form; the
// whole delivery is ignored unless every element is a string that parses as a URL. Main thread.
void receive_urls(Locked<IncomingState>& incoming, const platform::Clock& clock, const Shell& shell,
                  const json::Json& payload);

// Asks the user whether to apply `link`, taken from (or seen in) the slot as link number `generation`,
// holding no lock while the dialog is open. The dialog names the tool, the gateway address and the
// model, never the key. True when the user applies it and no newer link arrived meanwhile. False (the
// command answers null and writes nothing) when a newer link arrived, which then wins, or when the user
// cancels, which drops the link from the slot. When the dialog ends without an answer,
// unconfirmed_message, with the link pending again. Blocks; a worker only.
Result<bool> consent(Locked<IncomingState>& incoming, const Shell& shell, const IncomingLink& link,
                     std::uint64_t generation);

// The confirmation that `consent` shows for `link`.
ConfirmDialog consent_dialog(const IncomingLink& link);

// "codex", "claude", "claude-desktop" for a pending valid link, else null; only the lock's message.
Result<json::Json> incoming_tool(Locked<IncomingState>& incoming);

// Whether `model` is a full Claude model name, as Claude Desktop needs one.
bool native_model(std::string_view model);

}  // namespace velkaris::app
