#pragma once
// The bodies of the commands, one function each, named as the commands are. The table in commands.cpp
// binds them to their names and arguments.

#include "json.hpp"
#include "lib/dispatcher.hpp"
#include "result.hpp"

namespace velkaris::lib::commands {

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

}  // namespace velkaris::lib::commands
