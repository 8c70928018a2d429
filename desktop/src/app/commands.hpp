#pragma once
// The bodies of the commands, one function each, named as the commands are. The table in commands.cpp
// binds them to their names and arguments.

#include <span>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "app/dispatcher.hpp"
#include "base/result.hpp"

namespace velkaris::app::commands {

// {Inspection of the tool's store} plus, for Codex, "hasOfficialCredentials" and "apiKey".
Result<json::Json> inspect(Context& context, const Args& args);
// The tool's backups as BackupEntry objects, newest first.
Result<json::Json> backups(Context& context, const Args& args);
// Whether "auth.json" beside the Codex file in use holds an official login.
Result<json::Json> has_official_login(Context& context, const Args& args);
// Signals the running official login to stop (when one runs); null.
Result<json::Json> cancel_official_login(Context& context, const Args& args);
// The target of the pending valid link, or null.
Result<json::Json> incoming_tool(Context& context, const Args& args);

// Configuration (commands_configure.cpp, commands_preview.cpp).
// Writes the connection into the tool's configuration with a backup: the ApplyResult, or one message.
Result<json::Json> configure(Context& context, const Args& args);
// Applies the pending configuration link for the asking tool: null when nothing is applied, else as configure.
Result<json::Json> incoming(Context& context, const Args& args);
// The text a configuration with the form's values would write, the key masked; writes nothing.
Result<json::Json> preview(Context& context, const Args& args);

// ---- check, update_template, models; quick switches and connection update ----

// The installations and template in use (TemplateStatus); for Claude Code the fixed built-in answer.
Result<json::Json> check(Context& context, const Args& args);
// Adopts the newest Codex template; Claude Code has none to update.
Result<json::Json> update_template(Context& context, const Args& args);
// The gateway's model names, in its order without repeats.
Result<json::Json> models(Context& context, const Args& args);
// The Claude Code tools the check asks, in order: "claude" through PATH, then the usual install places.
std::vector<std::string> claude_candidates();
// The Claude Code answer of check, with the first candidate whose "--version" is "X.Y.Z (Claude Code)".
json::Json claude_status(std::span<const std::string> candidates);
// Quick switches of the Codex file, written in place without a backup: SwitchResult {"file", "changed"}.
Result<json::Json> switch_transport(Context& context, const Args& args);
Result<json::Json> switch_login_preference(Context& context, const Args& args);
Result<json::Json> switch_speed(Context& context, const Args& args);
// A new address and key for the stored gateway, checked against the revision the caller saw; answers inspect.
Result<json::Json> update_connection(Context& context, const Args& args);

// Claude Desktop
// DesktopState of Claude Desktop's gateway configuration.
Result<json::Json> claude_desktop_status(Context& context, const Args& args);
// Writes the connection with the options (defaults when absent), then DesktopState.
Result<json::Json> configure_claude_desktop(Context& context, const Args& args);
// Applies the pending Claude Desktop link with the gateway's Claude models, then DesktopState; null when
// no such link is pending or a newer link arrived during the listing.
Result<json::Json> incoming_claude_desktop(Context& context, const Args& args);
// {"installed", "platform", "runtimeMissing"} of the Claude desktop app.
Result<json::Json> claude_desktop_installation(Context& context, const Args& args);

// ---- quota, gateway latency, installer pages and Windows-only commands ----

// The Quota of the tool's stored account on the channel ("official" or "api").
Result<json::Json> quota(Context& context, const Args& args);
// The latency in milliseconds (or null) of each fixed gateway, keyed by its address in byte order.
Result<json::Json> measure_api_addresses(Context& context, const Args& args);
// A newer release from the release feed: null, or the UpdateInfo whose "rid" holds the found update in
// the page's resource table; the updater's own message on failure.
Result<json::Json> check_github_update(Context& context, const Args& args);
// Page openers: null, or the page's failure message.
Result<json::Json> open_chatgpt_installer(Context& context, const Args& args);
Result<json::Json> open_claude_installer(Context& context, const Args& args);
Result<json::Json> open_claude_desktop_installer(Context& context, const Args& args);
Result<json::Json> open_wallet(Context& context, const Args& args);
// The Windows-only commands: always one message (after the argument checks).
Result<json::Json> open_claude_desktop_offline_installer(Context& context, const Args& args);
Result<json::Json> windows_diagnostics(Context& context, const Args& args);

// Channel switch and catalog sync.
// Points Codex at the gateway ("api") or the official account ("official"); SwitchResult {"file", "changed"}.
// After every successful switch to "api" starts the catalog sync through Context::spawn.
Result<json::Json> switch_channel(Context& context, const Args& args);

// Official login.
// Runs Codex's own login (cancellable, at most 600 seconds); true, false when cancelled, or one message.
Result<json::Json> login_official(Context& context, const Args& args);
// {"status": "chatgpt" | "apiKey" | "missing", "canLogin"}, from "auth.json" and then the tool itself.
Result<json::Json> official_login_status(Context& context, const Args& args);

// Backups and configuration files (commands_backups.cpp, commands_files.cpp).
// One backup with its summary and the backed-up file with every secret hidden.
Result<json::Json> backup_preview(Context& context, const Args& args);
// After the user confirms, puts the backup back (the current file backed up first); {"canceled": true} when not.
Result<json::Json> restore(Context& context, const Args& args);
// After the user confirms, moves the backup to the Trash: {"id"}; {"canceled": true} when not.
Result<json::Json> delete_backup(Context& context, const Args& args);
// Lets the user pick the tool's configuration file; answers the Inspection of the (new) current file.
Result<json::Json> choose(Context& context, const Args& args);
// Opens the tool's current configuration file in the desktop's text editor; null.
Result<json::Json> open_config_file(Context& context, const Args& args);

}  // namespace velkaris::app::commands
