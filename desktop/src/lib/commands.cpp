// The command table. Keys are listed in decoding order; a command whose function is not part of this build
// has a null body and answers not_available. Adding a body is naming it here.

#include "lib/commands.hpp"

namespace velkaris::lib {

namespace {

using enum Type;
// S marks a command for the main thread, which also runs the window's event loop, so a slow body
// there would hold up the window; network lookups such as models and quota carry A instead.
constexpr Runs S = Runs::main_thread;
constexpr Runs A = Runs::worker;

// Sets the third member to true, which a row written as plain {key, type} leaves at Param's own
// default. In the check row, selection is built this way, while tool and force are not.
Param opt(std::string_view key, Type type) { return Param{key, type, true}; }

// Builds the rows on the first call and hands out the same vector afterwards; the language makes
// that first initialisation safe when threads race for it. Parameter order differs between rows
// (backup_preview takes id before tool, restore takes tool before id), so the lists must not be
// sorted or aligned with each other.
const std::vector<Command>& table() {
  static const std::vector<Command> all{
      {"inspect", S, {{"tool", tool}}, commands::inspect},
      {"backups", S, {{"tool", tool}}, commands::backups},
      {"has_official_login", S, {}, commands::has_official_login},
      {"cancel_official_login", S, {}, commands::cancel_official_login},
      {"update_connection", S, {{"tool", tool}, {"update", update}}, nullptr},
      {"switch_transport", S, {{"tool", tool}, {"supportsWebsockets", boolean}}, nullptr},
      {"switch_login_preference", S, {{"tool", tool}, {"enabled", boolean}}, nullptr},
      {"switch_speed", S, {{"tool", tool}, {"speed", speed}}, nullptr},
      {"switch_channel", A, {{"tool", tool}, {"channel", text}}, nullptr},
      {"backup_preview", S, {{"id", text}, {"tool", tool}}, nullptr},
      {"restore", A, {{"tool", tool}, {"id", text}}, nullptr},
      {"delete_backup", A, {{"tool", tool}, {"id", text}}, nullptr},
      {"choose", A, {{"tool", tool}}, nullptr},
      {"open_config_file", A, {{"tool", tool}}, nullptr},
      {"preview", A,
       {{"tool", tool}, opt("mapping", mapping), {"baseUrl", text}, {"model", text}, {"keepOfficialLogin", boolean},
        opt("modelChannel", channel), opt("speed", speed)},
       nullptr},
      {"configure", A,
       {{"tool", tool}, opt("mapping", mapping), {"connection", connection}, {"keepOfficialLogin", boolean},
        opt("modelChannel", channel), opt("speed", speed)},
       nullptr},
      {"incoming", A, {{"tool", tool}, {"keepOfficialLogin", boolean}}, nullptr},
      {"incoming_tool", S, {}, commands::incoming_tool},
      {"models", A, {{"tool", tool}, {"apiKey", text}, {"baseUrl", text}}, nullptr},
      {"check", A, {{"tool", tool}, opt("selection", selection), {"force", boolean}}, nullptr},
      {"update_template", A, {{"tool", tool}}, nullptr},
      {"login_official", A, {}, nullptr},
      {"official_login_status", A, {}, nullptr},
      {"quota", A, {{"tool", tool}, {"channel", text}}, nullptr},
      {"measure_api_addresses", A, {}, nullptr},
      {"check_github_update", A, {opt("expectedVersion", text)}, nullptr},
      {"open_chatgpt_installer", A, {{"directDownload", boolean}}, nullptr},
      {"windows_diagnostics", A, {{"baseUrl", text}}, nullptr},
      {"open_claude_installer", S, {}, nullptr},
      {"open_claude_desktop_installer", S, {}, nullptr},
      {"open_claude_desktop_offline_installer", S, {}, nullptr},
      {"open_wallet", S, {}, nullptr},
      {"claude_desktop_status", S, {}, nullptr},
      {"configure_claude_desktop", S, {{"connection", connection}, opt("options", options)}, nullptr},
      {"incoming_claude_desktop", A, {}, nullptr},
      {"claude_desktop_installation", A, {}, nullptr},
  };
  return all;
}

}  // namespace

// The span borrows the static vector's storage, so it stays valid after this call returns. Were
// table() to return its vector by value, the span would point into a destroyed temporary.
std::span<const Command> command_table() { return table(); }

}  // namespace velkaris::lib
