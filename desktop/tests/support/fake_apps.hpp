#pragma once
// Fake installs of the desktop apps as Linux lays them out, below a temporary system root: desktop
// entries, install trees with their launchers, the in-app Codex of ChatGPT, a package database.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/children.hpp"
#include "support/support.hpp"

namespace velkaris::testing {

// The entry ID.desktop in the "applications" folder of `data_folder`, holding `lines` below its group.
inline std::filesystem::path write_entry(const std::filesystem::path& data_folder, std::string_view id,
                                         std::string_view lines) {
  const std::filesystem::path path = data_folder / "applications" / (std::string(id) + ".desktop");
  write_file(path, "[Desktop Entry]\n" + std::string(lines));
  return path;
}

// The lines of an application's entry running `exec`.
inline std::string app_entry(std::string_view exec) {
  return "Type=Application\nName=App\nExec=" + std::string(exec) + "\n";
}

// A package's tree ROOT/LIB/NAME with its program NAME, and the launcher ROOT/usr/bin/NAME, a link to it.
inline std::filesystem::path package_tree(const std::filesystem::path& root, std::string_view lib, std::string_view name) {
  const std::filesystem::path tree = root / lib / name;
  write_script(tree / name, "exit 0");
  std::filesystem::create_directories(root / "usr/bin");
  std::filesystem::create_symlink(std::filesystem::path("..") / std::filesystem::path(lib).filename() / name / name,
                                  root / "usr/bin" / name);
  return tree;
}

// Claude's package `name` ("claude-desktop", or the repackage "claude-desktop-unofficial") below `root`:
// its tree, its launcher and its entry `id` in ROOT/usr/share, which runs the launcher by name.
inline void claude_package(const std::filesystem::path& root, std::string_view name = "claude-desktop",
                           std::string_view id = "com.anthropic.Claude") {
  package_tree(root, "usr/lib", name);
  write_entry(root / "usr/share", id,
              app_entry(std::string(name) + " %u") + "StartupWMClass=com.anthropic.Claude\nMimeType=x-scheme-handler/claude;\n");
}

// ChatGPT's package below `root` ("usr/lib" for the deb, "usr/lib64" for the rpm): its tree, its launcher,
// the entry chatgpt.desktop and the in-app Codex "resources/codex" answering `codex_version`. The in-app
// Codex's path.
inline std::filesystem::path chatgpt_package(const std::filesystem::path& root, std::string_view lib,
                                             std::string_view codex_version) {
  const std::filesystem::path tree = package_tree(root, lib, "chatgpt");
  write_entry(root / "usr/share", "chatgpt", app_entry("chatgpt %U"));
  return write_script(tree / "resources/codex",
                      "[ \"$1\" = --version ] && printf 'codex-cli " + std::string(codex_version) + "\\n'");
}

// A package database `program` (dpkg-query or rpm) at `path` that answers the query of the ChatGPT package
// with `answer` (printf format) and exit code `code`, and refuses any other question.
inline std::filesystem::path package_database(const std::filesystem::path& path, std::string_view answer, int code = 0) {
  const std::string query = path.filename() == "rpm" ? "-q --qf %{VERSION} chatgpt" : "-W -f=${Version} chatgpt";
  return write_script(path, "[ \"$*\" = '" + query + "' ] || exit 9\nprintf '" + std::string(answer) + "'\nexit " +
                                std::to_string(code));
}

}  // namespace velkaris::testing
