// The command table. Keys are listed in decoding order; a command whose function is not part of this build
// has a null body and answers not_available. Adding a body is naming it here.

#include "app/commands.hpp"

namespace velkaris::app {

namespace {

using enum Type;
// The body runs inside App::invoke, so the main loop waits for it and the reply comes before
// invoke returns.
constexpr Runs S = Runs::main_thread;
// The body runs on a worker with a Context of its own, and its result reaches the reply through
// Shell::post. Such a body must therefore not count on being on the main thread.
constexpr Runs A = Runs::worker;

// Sets the third field of Param, which the plain {key, type} entries leave at its default. In
// "check", for example, only "selection" is made this way, while "tool" and "force" are plain.
Param opt(std::string_view key, Type type) { return Param{key, type, true}; }

const std::vector<Command>& table() {
  // Each entry gives the name the page sends, the thread, the parameters and the body. Names must
  // be unique: App::setup ignores the result of CommandTable::add, so of two entries with one name
  // the first would answer and the second would never be reached. The vector is built once on
  // first use and is const, so its elements never move; the handlers made in App::setup hold
  // references to them for as long as the application runs.
  static const std::vector<Command> all{
      {"inspect", S, {{"tool", tool}}, commands::inspect},
      {"backups", S, {{"tool", tool}}, commands::backups},
      {"has_official_login", S, {}, commands::has_official_login},
      {"cancel_official_login", S, {}, commands::cancel_official_login},
      {"update_connection", S, {{"tool", tool}, {"update", update}}, commands::update_connection},
      {"switch_transport", S, {{"tool", tool}, {"supportsWebsockets", boolean}}, commands::switch_transport},
      {"switch_login_preference", S, {{"tool", tool}, {"enabled", boolean}}, commands::switch_login_preference},
      {"switch_speed", S, {{"tool", tool}, {"speed", speed}}, commands::switch_speed},
      {"switch_channel", A, {{"tool", tool}, {"channel", text}}, commands::switch_channel},
      {"backup_preview", S, {{"id", text}, {"tool", tool}}, commands::backup_preview},
      {"restore", A, {{"tool", tool}, {"id", text}}, commands::restore},
      {"delete_backup", A, {{"tool", tool}, {"id", text}}, commands::delete_backup},
      {"choose", A, {{"tool", tool}}, commands::choose},
      {"open_config_file", A, {{"tool", tool}}, commands::open_config_file},
      {"preview", A,
       {{"tool", tool}, opt("mapping", mapping), {"baseUrl", text}, {"model", text}, {"keepOfficialLogin", boolean},
        opt("modelChannel", channel), opt("speed", speed)},
       commands::preview},
      {"configure", A,
       {{"tool", tool}, opt("mapping", mapping), {"connection", connection}, {"keepOfficialLogin", boolean},
        opt("modelChannel", channel), opt("speed", speed)},
       commands::configure},
      {"incoming", A, {{"tool", tool}, {"keepOfficialLogin", boolean}}, commands::incoming},
      {"incoming_tool", S, {}, commands::incoming_tool},
      {"models", A, {{"tool", tool}, {"apiKey", text}, {"baseUrl", text}}, commands::models},
      {"check", A, {{"tool", tool}, opt("selection", selection), {"force", boolean}}, commands::check},
      {"update_template", A, {{"tool", tool}}, commands::update_template},
      {"login_official", A, {}, commands::login_official},
      {"official_login_status", A, {}, commands::official_login_status},
      {"quota", A, {{"tool", tool}, {"channel", text}}, commands::quota},
      {"measure_api_addresses", A, {}, commands::measure_api_addresses},
      {"check_github_update", A, {opt("expectedVersion", text)}, commands::check_github_update},
      {"open_chatgpt_installer", A, {{"directDownload", boolean}}, commands::open_chatgpt_installer},
      {"windows_diagnostics", A, {{"baseUrl", text}}, commands::windows_diagnostics},
      {"open_claude_installer", S, {}, commands::open_claude_installer},
      {"open_claude_desktop_installer", S, {}, commands::open_claude_desktop_installer},
      {"open_claude_desktop_offline_installer", S, {}, commands::open_claude_desktop_offline_installer},
      {"open_wallet", S, {}, commands::open_wallet},
      {"claude_desktop_status", S, {}, commands::claude_desktop_status},
      {"configure_claude_desktop", S, {{"connection", connection}, opt("options", options)},
       commands::configure_claude_desktop},
      {"incoming_claude_desktop", A, {}, commands::incoming_claude_desktop},
      {"claude_desktop_installation", A, {}, commands::claude_desktop_installation},
  };
  return all;
}

}  // namespace

// The span owns nothing and views the static vector, so callers may keep it, or references to its
// entries, until the program ends. App::setup and App::command_names both walk it, which keeps the
// registered handlers and the published names in step.
std::span<const Command> command_table() { return table(); }

}  // namespace velkaris::app
