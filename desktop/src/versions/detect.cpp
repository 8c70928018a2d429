/*
 * Finds the "codex" command-line tools on this machine by looking for files and running short
 * probes through command(). Tools inside desktop apps are collected first, so that a standalone
 * candidate which is really an app's own tool can be skipped. Standalone candidates are then tried
 * in order until one reports a version, and after that each app's tool is probed. The path of
 * every tool that reports a version goes into the runtimes, which login_runtime searches in that
 * order. A cancel seen after a probe discards everything gathered so far and gives an empty
 * result.
 */
#include "versions/detect.hpp"

#include <string>
#include <string_view>

#include "platform/apps.hpp"
#include "platform/platform.hpp"
#include "base/text.hpp"
#include "versions/version_text.hpp"

namespace velkaris::versions {
namespace {

constexpr std::string_view spotlight_query =
    R"(kMDItemCFBundleIdentifier == "com.openai.codex" || kMDItemCFBundleIdentifier == "com.openai.chatgpt")";
// Bounds the work, since each app can cost several child runs, each with its own deadline.
constexpr std::size_t max_bundles = 20;

// Paths compare by their components: "//" and "." make no difference; links are not resolved.
std::vector<std::string_view> components(const fs::path& path) {
  std::vector<std::string_view> out;
  std::string_view text = path.native();
  // The first element tells absolute from relative, so "/a" ("/", "a") never equals "a" ("", "a").
  // "/opt//x/./codex" becomes "/", "opt", "x", "codex"; ".." stays an ordinary component. The
  // views point into `path`, which must outlive them.
  out.push_back(text.starts_with('/') ? "/" : "");
  while (!text.empty()) {
    const auto slash = text.find('/');
    const auto part = text.substr(0, slash);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  return out;
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

bool holds_path(const std::vector<fs::path>& list, const fs::path& path) {
  for (const auto& item : list) {
    if (same_path(item, path)) return true;
  }
  return false;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  // With the error code, a missing or unreadable path counts as no file instead of throwing. A
  // link to a regular file passes.
  return fs::is_regular_file(path, ec);
}

// The lines of `text` without their line ends ("\n" or "\r\n"), like a line reader gives them.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    // Only text after the last "\n" gets here, so "a\r\nb" gives "a" and "b", and a final line end
    // adds no empty line.
    if (end == std::string_view::npos) {
      out.push_back(line);
      break;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    text.remove_prefix(end + 1);
  }
  return out;
}

// The order is the preference: the first candidate that reports a version becomes the one
// standalone installation.
std::vector<fs::path> tool_candidates(const Places& places, const fs::path& home) {
  std::vector<fs::path> out;
  for (const auto& folder : platform::path_folders()) out.push_back(folder / "codex");
  for (const auto& folder : places.tool_folders) out.push_back(folder / "codex");
  out.push_back(home / ".local/bin/codex");
  return out;
}

std::vector<fs::path> bundle_candidates(const Places& places, const fs::path& home, const CancelToken* cancel) {
  std::vector<fs::path> out;
  // A failed search is not an error; the usual folders below still supply candidates.
  if (auto found = command(places.programs.mdfind.native(), {std::string(spotlight_query)}, cancel)) {
    for (const auto line : lines(*found)) {
      if (line.starts_with('/') && line.ends_with(".app")) out.emplace_back(line);
    }
  }
  std::vector<fs::path> folders = places.app_folders;
  folders.push_back(home / "Applications");
  for (const auto& folder : folders) {
    for (const char* name : {"Codex.app", "ChatGPT.app"}) {
      const fs::path bundle = folder / name;
      // Spotlight's hits stay in front, so they are the last to fall to the cap. Repeats among the
      // hits themselves remain here and are dropped later by their tool path.
      if (!holds_path(out, bundle)) out.push_back(bundle);
    }
  }
  return out;
}

// Both ways of finding apps hand one out only with `tool` set to a file that existed at that
// moment.
struct Bundle {
  fs::path tool;  // the command-line tool inside the app
  std::optional<std::string> app_version;
};

std::optional<Bundle> examine(const Places& places, const fs::path& bundle, const CancelToken* cancel) {
  const fs::path info = bundle / "Contents/Info.plist";
  if (!is_file(info)) return std::nullopt;
  // "-o -" sends the JSON to standard output, which is what command() returns, and leaves the
  // plist itself untouched.
  const auto converted = command(places.programs.plutil.native(), {"-convert", "json", "-o", "-", info.native()}, cancel);
  if (!converted) return std::nullopt;
  const auto plist = json::parse(*converted);
  if (!plist || !plist->is_object()) return std::nullopt;
  const auto identifier = plist->find("CFBundleIdentifier");
  // Candidates from the folders were picked by name alone, so the identifier decides whether the
  // app counts.
  if (identifier == plist->end() || !identifier->is_string() ||
      !identifier->get_ref<const std::string&>().starts_with("com.openai.")) {
    return std::nullopt;
  }
  Bundle out;
  for (const char* inside : {"Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex", "Contents/Resources/codex"}) {
    if (is_file(bundle / inside)) {
      out.tool = bundle / inside;
      break;
    }
  }
  if (out.tool.empty()) return std::nullopt;
  const auto version = plist->find("CFBundleShortVersionString");
  // A version that app_parts does not accept is left out, but the app still counts.
  if (version != plist->end() && version->is_string() && app_parts(version->get_ref<const std::string&>())) {
    out.app_version = version->get<std::string>();
  }
  return out;
}

// Asked after the probes because command() reports a cancel with the same failure as a broken
// program; without it the search would carry on to the next candidate.
bool cancelled(const CancelToken* cancel) { return cancel && cancel->cancelled(); }

// The macOS way: the bundles Spotlight and the usual app folders give, the first 20 examined.
std::vector<Bundle> app_bundles(const Places& places, const fs::path& home, const CancelToken* cancel) {
  auto paths = bundle_candidates(places, home, cancel);
  if (cancelled(cancel)) return {};
  if (paths.size() > max_bundles) paths.resize(max_bundles);
  std::vector<Bundle> bundles;
  for (const auto& path : paths) {
    auto bundle = examine(places, path, cancel);
    if (cancelled(cancel)) return {};
    if (bundle) bundles.push_back(std::move(*bundle));
  }
  return bundles;
}

// The version of an installed package, as the package databases answer: dpkg's, else rpm's.
std::optional<std::string> package_version(const platform::Programs& programs, std::string_view package,
                                           const CancelToken* cancel) {
  const std::string name(package);
  const std::pair<const fs::path*, std::vector<std::string>> queries[] = {
      {&programs.dpkg_query, {"-W", "-f=${Version}", name}},
      {&programs.rpm, {"-q", "--qf", "%{VERSION}", name}},
  };
  for (const auto& [program, args] : queries) {
    const auto answer = command(program->native(), args, cancel);
    if (cancelled(cancel)) return std::nullopt;
    if (answer) {
      // A failed query or an answer without a usable version falls through to the next database.
      if (auto version = package_app_version(*answer)) return version;
    }
  }
  return std::nullopt;
}

// The Linux way: the ChatGPT apps the desktop registers, each with its in-app tool.
std::vector<Bundle> desktop_apps(const Places& places, const CancelToken* cancel) {
  const auto& chatgpt = platform::known_app(platform::App::chatgpt);
  std::vector<Bundle> apps;
  std::vector<fs::path> tools;
  for (const auto& found : platform::find_app(platform::App::chatgpt, places.apps)) {
    // Here the cap counts accepted apps, not the entries looked at.
    if (apps.size() == max_bundles) break;
    if (!found.tree) continue;
    const fs::path tool = *found.tree / "resources/codex";
    // Several entries may lead to the same tool; the first one stands for all.
    if (!is_file(tool) || holds_path(tools, tool)) continue;
    tools.push_back(tool);
    Bundle app{tool, std::nullopt};
    if (found.packaged) app.app_version = package_version(places.programs, chatgpt.package, cancel);
    if (cancelled(cancel)) return {};
    apps.push_back(std::move(app));
  }
  return apps;
}

std::optional<std::string> tool_version(const fs::path& tool, const CancelToken* cancel) {
  const auto answer = command(tool.native(), {"--version"}, cancel);
  return answer ? parse_version(*answer) : std::nullopt;
}

}  // namespace

Detection detect_with_runtimes(const Places& places, const CancelToken* cancel) {
  const auto home = platform::home_dir();
  const fs::path home_path = home ? *home : fs::path();

  auto bundles = places.apps.registry == platform::AppRegistry::bundles ? app_bundles(places, home_path, cancel)
                                                                        : desktop_apps(places, cancel);
  if (cancelled(cancel)) return {};
  std::vector<fs::path> app_tools;
  for (const auto& bundle : bundles) app_tools.push_back(bundle.tool);

  Detection out;
  std::vector<fs::path> seen;
  // Remembers the first tool that exists but may not answer. If the first candidate fails and the
  // second reports a version, only the second is listed; if all fail, one "cli" entry without a
  // version shows that something is installed.
  std::optional<fs::path> first_existing;
  for (const auto& candidate : tool_candidates(places, home_path)) {
    // Skipping `seen` keeps a folder listed twice in PATH from costing a second probe.
    if (!is_file(candidate) || holds_path(seen, candidate) || holds_path(app_tools, candidate)) continue;
    seen.push_back(candidate);
    if (!first_existing) first_existing = candidate;
    auto version = tool_version(candidate, cancel);
    if (cancelled(cancel)) return {};
    if (version) {
      out.runtimes.push_back(candidate);
      out.installations.push_back(Installation{"cli", "cli", std::move(version), std::nullopt});
      first_existing.reset();
      break;
    }
  }
  if (first_existing) out.installations.push_back(Installation{"cli", "cli", std::nullopt, std::nullopt});

  std::vector<fs::path> handled;
  for (auto& bundle : bundles) {
    if (!is_file(bundle.tool) || holds_path(handled, bundle.tool)) continue;
    handled.push_back(bundle.tool);
    auto version = tool_version(bundle.tool, cancel);
    if (cancelled(cancel)) return {};
    // An app whose tool gives no version is still listed as an installation, but is not offered as
    // a runtime.
    if (version) out.runtimes.push_back(bundle.tool);
    // The id hashes the path as spelled, so it stays the same between runs while the app stays in
    // place.
    out.installations.push_back(Installation{"desktop:" + text::sha256_hex(text::lossy_utf8(bundle.tool.native())), "desktop",
                                             std::move(version), std::move(bundle.app_version)});
  }
  return out;
}

// Runs a whole detection first, so it blocks for all those probes too. Standalone tools come
// before in-app ones.
std::optional<fs::path> login_runtime(const Places& places, const CancelToken* cancel) {
  for (const auto& runtime : detect_with_runtimes(places, cancel).runtimes) {
    const auto help = command(runtime.native(), {"login", "--help"}, cancel);
    if (cancelled(cancel)) return std::nullopt;
    // Both words must appear in the standard output of a successful run; a runtime without them is
    // passed over for the next.
    if (help && help->find("login") != std::string::npos && help->find("status") != std::string::npos) return runtime;
  }
  return std::nullopt;
}

}  // namespace velkaris::versions
