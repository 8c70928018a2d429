#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/links.hpp"
#include "base/text.hpp"
#include "base/url.hpp"

namespace velkaris::app {
namespace {

using json::Json;
using namespace std::chrono_literals;

// Long enough for the key check, unlike the single `k` that the table uses as a bad key.
constexpr std::string_view key = "sk-abcdefghijklmnop";

// The four values are form encoded, so an address may hold `:` and `/`. The path goes in as given,
// leading slash included, which lets a case add a trailing slash.
std::string link(std::string_view path, std::string_view preset, std::string_view base, std::string_view model,
                 std::string_view extra = "") {
  return "velkaris://configure" + std::string(path) + "?" +
         url::form_encode({{"preset", std::string(preset)},
                           {"base_url", std::string(base)},
                           {"model", std::string(model)},
                           {"api_key", std::string(key)}}) +
         std::string(extra);
}

std::string pending_text(const Pending& pending) {
  if (std::holds_alternative<std::monostate>(pending)) return "<none>";
  if (const auto* message = std::get_if<std::string>(&pending)) return *message;
  const auto& valid = std::get<IncomingLink>(pending);
  return std::string(config::to_text(valid.target)) + " " + valid.connection.base_url + " " +
         valid.connection.api_key + " " + valid.connection.model;
}

TEST(CheckLink, Cases) {
  const std::string bad(invalid_link);
  struct Case {
    std::string name;
    std::string link;
    std::string expected;
  };
  // Padded with `&` up to the size limit, this is a link with no parameters that tests length
  // alone: exactly `max_link_size` bytes pass and one more is refused.
  const std::string separators = "velkaris://configure/codex?";
  const std::string codex = link("/codex", "velkaris-v1", "https://gw.example/api/", "gpt-5");
  // Normalising drops the closing slash and adds `/v1` unless the address already ends in it, so
  // `/api/` becomes `/api/v1` while `/gw/v1/v1/` only loses its slash. Structural errors share one
  // message; model, address and key have their own, and the model is judged first. The cases with
  // a missing name carry `x` instead, so the number of parameters is still four and the missing
  // name is what gets them refused.
  const Case cases[] = {
      {"codex", codex, "codex https://gw.example/api/v1 sk-abcdefghijklmnop gpt-5"},
      // Claude links keep the normalised address too: their commands take the Claude form where they write.
      {"claude", link("/claude", "claude-v1", "https://gw.example/v1", "kimi-k2"),
       "claude https://gw.example/v1 sk-abcdefghijklmnop kimi-k2"},
      {"claude with a real v1 segment", link("/claude", "claude-v1", "https://gw.example/gw/v1/v1/", "kimi-k2"),
       "claude https://gw.example/gw/v1/v1 sk-abcdefghijklmnop kimi-k2"},
      {"claude desktop", link("/claude-desktop", "claude-desktop-v1", "https://gw.example", "claude-sonnet-4-6"),
       "claude-desktop https://gw.example/v1 sk-abcdefghijklmnop claude-sonnet-4-6"},
      {"desktop needs a claude model", link("/claude-desktop", "claude-desktop-v1", "https://gw.example", "kimi-k2"),
       bad},
      {"key trimmed", "velkaris://configure/codex?preset=velkaris-v1&base_url=https://gw.example&model=m"
                      "&api_key=+sk-abcdefghijklmnop+",
       "codex https://gw.example/v1 sk-abcdefghijklmnop m"},
      {"no query", "velkaris://configure/codex", "<none>"},
      {"only separators", "velkaris://configure/claude?&&", "<none>"},
      {"longest", separators + std::string(max_link_size - separators.size(), '&'), "<none>"},
      {"one byte too long", separators + std::string(max_link_size + 1 - separators.size(), '&'), bad},
      {"not a url", "no link", bad},
      {"other scheme", "https://configure/codex", bad},
      {"other host", "velkaris://setup/codex", bad},
      {"trailing slash", link("/codex/", "velkaris-v1", "https://gw.example", "m"), bad},
      {"port", "velkaris://configure:9/codex", bad},
      {"user", "velkaris://me@configure/codex", bad},
      {"fragment", codex + "#", bad},
      {"fifth key", codex + "&x=1", bad},
      {"base_url twice", codex + "&base_url=https://gw.example", bad},
      {"wrong preset", link("/codex", "claude-v1", "https://gw.example", "m"), bad},
      {"no api_key", "velkaris://configure/codex?preset=velkaris-v1&base_url=https://gw.example&model=m&x=1", bad},
      {"no model", "velkaris://configure/codex?preset=velkaris-v1&base_url=https://gw.example&x=m&api_key=k", bad},
      {"bad model keeps its message", link("/codex", "velkaris-v1", "https://gw.example", "-m"), "请选择有效的模型。"},
      {"model checked before address", link("/codex", "velkaris-v1", "ftp://gw", "-m"), "请选择有效的模型。"},
      {"bad address", link("/claude", "claude-v1", "ftp://gw.example", "m"), "请输入有效的 API 地址。"},
      {"address too long once normalised",
       link("/claude-desktop", "claude-desktop-v1", "https://127.0.0.1:1/" + [] {
         std::string accents;
         // Each character is two bytes, and a normalised URL writes each byte as three, so these
         // 2000 bytes grow to 6000.
         for (int i = 0; i < 1000; ++i) accents += "\xc3\xa9";
         return accents;
       }(), "claude-sonnet-4-6"),
       "请输入有效的 API 地址。"},
      {"bad key", "velkaris://configure/codex?preset=velkaris-v1&base_url=https://gw.example&model=m&api_key=k",
       "请提供有效的 API 密钥"},
  };
  for (const Case& c : cases) EXPECT_EQ(pending_text(check_link(c.link)), c.expected) << c.name;
}

TEST(NativeModel, FullClaudeNames) {
  // A single `anthropic/` in front and a `[1M]` at the end are allowed around the name. The
  // version has to begin with a digit, though letters may follow it, as in `2x`.
  for (std::string_view yes : {"claude-sonnet-4-6", "anthropic/claude-opus-4", "claude-haiku-3[1M]",
                               "claude-fable-1", "claude-mythos-2x"}) {
    EXPECT_TRUE(native_model(yes)) << yes;
  }
  // Matching is case sensitive, the family must be a known one and a trailing space is not
  // trimmed.
  for (std::string_view no : {"claude-sonnet", "claude-sonnet-x", "Claude-sonnet-4", "claude-poem-4", "[1m]",
                              "anthropic/anthropic/claude-opus-4", "gpt-5", "claude-opus-4 "}) {
    EXPECT_FALSE(native_model(no)) << no;
  }
}

// A shell that counts what the intake asks of it, and a clock the test moves.
class Intake : public ::testing::Test {
 protected:
  // The event carries no data, so the page has to ask for the pending link after being told. All
  // hooks capture `this` and are valid only while the test object lives.
  Intake() {
    shell.emit = [this](std::string_view name, const Json& payload) {
      EXPECT_EQ(name, "incoming-changed");
      EXPECT_TRUE(payload.is_null());
      ++events;
    };
    shell.show_window = [this] { ++shown; };
    clock.uptime = [this] { return now; };
  }

  // The first dereference opens the result and the second the guard, which is a temporary and lets
  // go at the end of the expression. Do not call it on a poisoned slot, where there is no guard to
  // open.
  std::uint64_t generation() { return (*lock(slot))->generation; }

  Locked<IncomingState> slot;
  app::Shell shell;
  platform::Clock clock;
  std::chrono::nanoseconds now = 100s;
  int events = 0;
  int shown = 0;
};

TEST_F(Intake, RepeatsWithinTwoSecondsAreIgnored) {
  const std::string first = link("/codex", "velkaris-v1", "https://gw.example", "m");
  const std::string second = link("/claude", "claude-v1", "https://gw.example", "m");
  receive(slot, clock, shell, first);
  // One millisecond short of the window: the repeat changes neither the generation nor the
  // counters.
  now += 1999ms;
  receive(slot, clock, shell, first);
  EXPECT_EQ(generation(), 1u);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(*incoming_tool(slot), "codex");

  receive(slot, clock, shell, second);  // a different link replaces the first at once
  EXPECT_EQ(*incoming_tool(slot), "claude");
  now += 1s;
  receive(slot, clock, shell, second);
  // Now 3 s have passed since `second` was accepted and 2 s since its ignored repeat.
  now += 2s;
  receive(slot, clock, shell, second);  // 2 s after the last accepted one
  EXPECT_EQ(generation(), 3u);
  EXPECT_EQ(events, 3);
  EXPECT_EQ(shown, 3);

  receive(slot, clock, shell, "velkaris://configure/codex");  // clears the pending link
  EXPECT_EQ(*incoming_tool(slot), Json(nullptr));
  receive(slot, clock, shell, "velkaris://configure/codex?model=x");  // an error is no target
  EXPECT_EQ(*incoming_tool(slot), Json(nullptr));
  EXPECT_EQ(std::get<std::string>((*lock(slot))->pending), invalid_link);
  // The clearing link and the faulty one each count as a delivery, which takes the generation from
  // 3 to 5.
  EXPECT_EQ(generation(), 5u);
}

TEST_F(Intake, PoisonedSlotStillTellsThePage) {
  try {
    // The exception destroys the guard while unwinding, and that marks the slot as poisoned for
    // later callers.
    auto held = lock(slot);
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  receive(slot, clock, shell, link("/codex", "velkaris-v1", "https://gw.example", "m"));
  // The link cannot be stored, yet the page is told and the window shown, so the user gets to see
  // the error when the page asks.
  EXPECT_EQ(events, 1);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(incoming_tool(slot).error(), poisoned_message);
}

TEST_F(Intake, DeliveriesAreTakenWholeOrNotAtAll) {
  const std::string valid = link("/codex", "velkaris-v1", "https://gw.example", "m");
  // A number, a text that is no URL and a bare string instead of an array each void the delivery;
  // the valid link ahead of the bad element is not taken either.
  receive_urls(slot, clock, shell, Json::array({valid, 3}));
  receive_urls(slot, clock, shell, Json::array({valid, "not a url"}));
  receive_urls(slot, clock, shell, Json(valid));
  EXPECT_EQ(events, 0);
  // Each element in its normalised form ("VELKARIS" lowercased), in order.
  receive_urls(slot, clock, shell, Json::array({"VELKARIS://configure/claude", valid}));
  EXPECT_EQ(events, 2);
  EXPECT_EQ(*incoming_tool(slot), "codex");
  // The slot remembers a digest of the last link. `valid` is already in normalised form, so its
  // own hash is the expected one.
  EXPECT_EQ((*lock(slot))->last->digest, text::sha256_hex(valid));
}

}  // namespace
}  // namespace velkaris::app
