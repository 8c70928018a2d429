// The openers of download, documentation and shop pages, and the two Windows-only commands.

#include "app/commands.hpp"

#include "diagnostics/diagnostics.hpp"
#include "installers/installers.hpp"

namespace velkaris::app::commands {

using json::Json;

namespace {

// Folds a Status into the table's reply type: a failure keeps its error, and success, which has no
// data to report, answers JSON null.
Result<Json> null_or(Status opened) {
  if (!opened) return fail(std::move(opened.error()));
  return Json(nullptr);
}

}  // namespace

// "directDownload" is decoded by the table but changes nothing.
Result<Json> open_chatgpt_installer(Context& context, const Args&) {
  // The shell's opener is handed over uncalled, so its outcome comes back through the Status.
  return null_or(installers::open_chatgpt_installer(context.shell.open_uri));
}

Result<Json> open_claude_installer(Context& context, const Args&) {
  return null_or(installers::open_claude_installer(context.shell.open_uri));
}

Result<Json> open_claude_desktop_installer(Context& context, const Args&) {
  return null_or(installers::open_claude_desktop_installer(context.shell.open_uri));
}

Result<Json> open_wallet(Context& context, const Args&) {
  return null_or(installers::open_wallet(context.shell.open_uri));
}

// Fails on every call without reading the context or the arguments, so the page gets a message
// instead of a missing command.
Result<Json> open_claude_desktop_offline_installer(Context&, const Args&) {
  return fail(std::string(installers::offline_installer_unsupported));
}

// The guarded store is passed on without taking its lock here.
Result<Json> windows_diagnostics(Context& context, const Args& args) {
  return null_or(diagnostics::windows_diagnostics(context.state.codex, args.get<std::string>("baseUrl")));
}

}  // namespace velkaris::app::commands
