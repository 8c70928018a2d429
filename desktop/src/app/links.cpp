/*
 * Checks configuration links, keeps the outcome of the latest one in a slot shared under a lock,
 * and asks the user before one is applied. receive stores what check_link answers: first the shape
 * of the link is tested, then check_values tests the values it carries. Each recorded link raises
 * the slot's generation. consent compares that number after its dialog closes, so an answer given
 * for an older link cannot touch a newer one.
 */
#include "app/links.hpp"
#include "base/messages.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string>

#include <fmt/format.h>

#include "claude/settings.hpp"
#include "claude_desktop/models.hpp"
#include "config/validators.hpp"
#include "app/confirm.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace velkaris::app {

namespace {

using json::Json;

// Ties a link's path to the tool it configures and to the one preset name the link must carry.
struct Route {
  std::string_view path;
  config::SetupTarget target;
  std::string_view preset;
};

constexpr std::array<Route, 3> routes{{
    {"/codex", config::SetupTarget::codex, "velkaris-v1"},
    {"/claude", config::SetupTarget::claude, "claude-v1"},
    {"/claude-desktop", config::SetupTarget::claude_desktop, "claude-desktop-v1"},
}};

std::string invalid() { return std::string(invalid_link); }

// The comparison is exact, so "/codex/" with a trailing slash has no route.
const Route* route_of(const url::Url& parsed) {
  for (const Route& route : routes) {
    if (parsed.path == route.path) return &route;
  }
  return nullptr;
}

// The value checks of a structurally sound link, in their order; the first refusal is the pending message.
Pending check_values(const Route& route, const std::map<std::string, std::string>& pairs) {
  // at() would throw on a missing name; check_link has already made sure that "model" and
  // "base_url" are present.
  const std::string& model = pairs.at("model");
  if (auto checked = config::model(model); !checked) return checked.error();
  if (route.target == config::SetupTarget::claude_desktop && !native_model(model)) return invalid();
  // The normalised address for every target (the Claude form refuses exactly what it refuses). The
  // Claude commands take the Claude form once, where they write; taking it here as well would drop a
  // real "/v1" segment of an address such as ".../gw/v1/v1".
  auto base = config::endpoint(pairs.at("base_url"));
  if (!base) return base.error();
  const auto key_pair = pairs.find("api_key");
  // The only one of the four names not confirmed by check_link. With some other fourth name the
  // link is refused here, so a bad model or address is reported before it.
  if (key_pair == pairs.end()) return invalid();
  auto key = config::key(key_pair->second);
  if (!key) return key.error();
  return IncomingLink{route.target, config::Connection{std::move(*base), std::move(*key), model}};
}

}  // namespace

bool native_model(std::string_view model) { return claude_desktop::native_model(model); }

Pending check_link(std::string_view link) {
  // Tested before parsing, which bounds the work on a long text; exactly 8192 bytes still pass.
  if (link.size() > max_link_size) return invalid();
  auto parsed = url::parse(link);
  if (!parsed || parsed->scheme != "velkaris" || parsed->host != "configure") return invalid();
  const Route* route = route_of(*parsed);
  // Beyond scheme, host and a known path, a link may carry only a query; a port, user name,
  // password or fragment refuses it.
  if (route == nullptr || parsed->opaque_path || parsed->port || !parsed->username.empty() ||
      !parsed->password.empty() || parsed->fragment) {
    return invalid();
  }
  const url::Pairs decoded = url::form_decode(parsed->query.value_or(""));
  // A known path without query pairs is no error. It leaves nothing pending, which also clears a
  // link that was waiting in the slot.
  if (decoded.empty()) return std::monostate{};
  std::map<std::string, std::string> pairs;
  for (const auto& [name, value] : decoded) {
    // emplace refuses a name that is already there, so a repeated pair invalidates the link
    // instead of one value silently winning.
    if (!pairs.emplace(name, value).second) return invalid();
  }
  // Four distinct names, with all four required ones among them, leave no room for an unknown one.
  if (pairs.size() != 4) return invalid();
  const auto preset = pairs.find("preset");
  if (preset == pairs.end() || preset->second != route->preset) return invalid();
  if (!pairs.contains("base_url") || !pairs.contains("model")) return invalid();
  return check_values(*route, pairs);
}

void receive(Locked<IncomingState>& incoming, const platform::Clock& clock, const Shell& shell,
             std::string_view link) {
  // The lock is held only inside this block. It is released before the event goes out, so a
  // listener that asks for incoming_tool does not meet it still held.
  if (auto slot = lock(incoming)) {
    const std::string digest = text::sha256_hex(link);
    const auto now = clock.uptime();
    auto& state = **slot;
    // An ignored repeat does not refresh the time. With the same link at 0 s, 1.5 s and 2.5 s, the
    // second is dropped and the third is recorded, being 2.5 s after the first. Only the last link
    // is compared, so A, B, A in quick succession are all recorded. A repeat also skips the event
    // and the window.
    if (state.last && state.last->digest == digest && now - state.last->at < repeat_window) return;
    state.last = LastLink{digest, now};
    // Raised for a refused or empty link as well, so those too override a consent still in
    // progress.
    ++state.generation;
    state.pending = check_link(link);
  }
  // Told and shown also when the slot was poisoned: the user opened a link and sees the application.
  if (shell.emit) shell.emit(incoming_event, Json(nullptr));
  if (shell.show_window) shell.show_window();
}

void receive_urls(Locked<IncomingState>& incoming, const platform::Clock& clock, const Shell& shell,
                  const Json& payload) {
  if (!payload.is_array()) return;
  std::vector<std::string> links;
  for (const Json& item : payload) {
    if (!item.is_string()) return;
    auto parsed = url::parse(item.get_ref<const std::string&>());
    if (!parsed) return;
    links.push_back(url::href(*parsed));
  }
  // Runs only after the whole delivery has parsed. The links go in one after another, so the last
  // one recorded decides what is pending.
  for (const std::string& link : links) receive(incoming, clock, shell, link);
}

ConfirmDialog consent_dialog(const IncomingLink& link) {
  std::string_view tool = "ChatGPT";
  std::string address = link.connection.base_url;
  // If the Claude form cannot be made, the normalised address is shown instead.
  if (link.target != config::SetupTarget::codex) {
    tool = link.target == config::SetupTarget::claude ? "Claude Code" : "Claude 桌面版";
    // The address as it will be written.
    if (auto claude_form = claude::endpoint(address)) address = std::move(*claude_form);
  }
  return {"应用配置链接",
          fmt::format("配置链接要将 {} 指向网关 {}，模型为 {}。是否应用？", tool, address, link.connection.model),
          "应用", std::string(messages::cancel)};
}

Result<bool> consent(Locked<IncomingState>& incoming, const Shell& shell, const IncomingLink& link,
                     std::uint64_t generation) {
  const Result<bool> answer = ask(shell, consent_dialog(link));
  auto slot = lock(incoming);
  if (!slot) return fail(slot.error());
  IncomingState& state = **slot;
  // Comes before the answer is looked at, so even a confirmation or a failed dialog for an older
  // link leaves the newer link's slot alone.
  if (state.generation != generation) return false;  // a newer link is pending; this one writes nothing
  if (!answer) {
    state.pending = link;  // still the user's to apply
    return fail(answer.error());
  }
  if (!*answer) state.pending = std::monostate{};
  return *answer;
}

Result<Json> incoming_tool(Locked<IncomingState>& incoming) {
  auto slot = lock(incoming);
  if (!slot) return fail(slot.error());
  // A refused link's message also answers null here, the same as nothing pending; reading does not
  // empty the slot.
  if (const auto* link = std::get_if<IncomingLink>(&(*slot)->pending)) return Json(config::to_text(link->target));
  return Json(nullptr);
}

}  // namespace velkaris::app
