/*
 * Looks for the desktop app from the cheapest test to the dearest. Where the registry is made of
 * desktop entries, one lookup there decides. Otherwise fixed folders are tried, and only then is
 * Spotlight run as a child process. Paths from the folders and from Spotlight pass the same bundle
 * check on disk, so a stale index entry does not count as an installation. The first hit ends the
 * search.
 */
#include "claude_desktop_installation/claude_desktop_installation.hpp"
#include "base/messages.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "config/files.hpp"
#include "platform/platform.hpp"

namespace velkaris::claude_desktop_installation {

namespace {

constexpr std::string_view spotlight_query = "kMDItemCFBundleIdentifier == 'com.anthropic.claudefordesktop'";
constexpr std::size_t spotlight_lines = 50;

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

bool macos_bundle_installed(const fs::path& dir) {
  return regular_file(dir / "Contents" / "Info.plist") && regular_file(dir / "Contents" / "MacOS" / "Claude");
}

Result<bool> installed(const Places& places, const versions::CancelToken* cancel) {
  // Resolved before the registry is chosen, so a missing home folder fails the desktop entry
  // branch too, although that branch does not use it.
  auto home = platform::home_dir();
  if (!home) return fail(messages::no_home);
  if (places.apps.registry == platform::AppRegistry::desktop_entries) {
    return !platform::find_app(platform::App::claude_desktop, places.apps).empty();
  }
  for (const fs::path& folder : places.app_folders) {
    if (macos_bundle_installed(folder / "Claude.app")) return true;
  }
  if (macos_bundle_installed(*home / "Applications" / "Claude.app")) return true;

  // Without a Spotlight program there is nothing more to ask.
  std::error_code ec;
  if (!fs::exists(places.programs.mdfind, ec)) return false;
  auto output = versions::command(places.programs.mdfind.string(), {std::string(spotlight_query)}, cancel);
  if (!output) return fail(output.error());
  std::string_view rest = *output;
  std::size_t examined = 0;
  while (!rest.empty() && examined < spotlight_lines) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // The last line may lack a newline. Then end is npos, and npos + 1 would wrap to 0 and hand
    // back the same text again, so the rest is emptied to end the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with('/')) continue;
    // Counted before the "/Volumes/" test: passed-over paths use up the limit too, while lines
    // that are not absolute paths do not.
    ++examined;
    // A copy on a mounted disk image is not an installation.
    if (line.starts_with("/Volumes/")) continue;
    if (macos_bundle_installed(fs::path(line))) return true;
  }
  return false;
}

Result<json::Json> installation(const Places& places) {
  auto found = installed(places);
  if (!found) return fail(found.error());
  return json::Json{{"installed", *found}, {"platform", platform::name}, {"runtimeMissing", false}};
}

}  // namespace velkaris::claude_desktop_installation
