#pragma once
// The test settings that only the test tools read: the harness `velkaris-ipc` and the window's test
// build `velkaris-automation`, which both link this module. The application never reads them.

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "app/app.hpp"

namespace velkaris::test_settings {

// The addresses and trust the test settings in the environment replace (VELKARIS_IPC_CONFIG_SERVICE,
// VELKARIS_IPC_LATENCY_ADDRESSES, VELKARIS_IPC_GATEWAY_PEERS, VELKARIS_IPC_CA_FILE and the self-update's
// VELKARIS_IPC_UPDATE_ENDPOINT, VELKARIS_IPC_UPDATE_FEED, VELKARIS_IPC_UPDATE_PUBLIC_KEY,
// VELKARIS_IPC_UPDATE_USER), and the folder standing in for "/" where installed desktop apps are looked
// for (VELKARIS_IPC_SYSTEM_ROOT, absolute); unset or empty settings keep the defaults.
app::Overrides overrides_from_env();

// A scripted answer to the next native dialog of one kind.
struct DialogAnswer {
  enum class Kind { confirm, file } kind;
  std::optional<bool> confirm;                                 // nullopt: the dialog ends without an answer
  std::optional<std::optional<std::filesystem::path>> file;    // outer nullopt: no answer; inner: cancelled
  std::optional<std::string> link;  // confirm only: a link the harness delivers while the dialog is open
};

// Reads {"dialog": "confirm", "answer": true | false | null, "link"?: "velkaris://…"} or {"dialog": "file", "answer": "/path" |
// false | null}; nullopt for anything else.
std::optional<DialogAnswer> dialog_answer(const json::Json& line);

}  // namespace velkaris::test_settings
