// The installed desktop apps as the Linux desktop registers them: desktop entries (the freedesktop
// Desktop Entry and Base Directory rules), the apps' install trees, and AppImages in ~/Applications.

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "platform/apps.hpp"

namespace velkaris::platform {

namespace {

// A desktop entry larger than this is no app's; it is passed over unread.
constexpr std::uintmax_t entry_cap = 65'536;
// How deep below an "applications" folder entries are looked for, and how many files at most (a folder
// of the system is small; a bound keeps a strange one from stalling the check).
constexpr int entry_depth = 4;
constexpr std::size_t entry_files = 20'000;

constexpr std::string_view group = "Desktop Entry";
constexpr std::string_view desktop_suffix = ".desktop";
constexpr std::string_view appimage_suffix = ".appimage";

bool regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool executable(const fs::path& path) { return regular(path) && ::access(path.c_str(), X_OK) == 0; }

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// A system path (absolute) as it lies below the system root.
fs::path below(const fs::path& root, std::string_view system_path) { return root / fs::path(system_path).relative_path(); }

// "/usr/share/" and "/usr/share" are one folder.
fs::path folder_form(const fs::path& path) {
  fs::path out = path.lexically_normal();
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

// The absolute items of a colon-separated list of folders.
std::vector<fs::path> absolute_list(const char* list) {
  std::vector<fs::path> out;
  std::string_view rest = list == nullptr ? std::string_view() : std::string_view(list);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view item = rest.substr(0, colon);
    if (item.starts_with('/')) out.emplace_back(item);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A program as a desktop entry names it: an absolute path, or a bare name found in PATH; either an
// executable regular file. A relative path with a "/" names nothing.
std::optional<fs::path> find_program(std::string_view name) {
  if (name.starts_with('/')) {
    if (executable(fs::path(name))) return fs::path(name);
    return std::nullopt;
  }
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  for (const fs::path& folder : path_folders()) {
    if (executable(folder / name)) return folder / name;
  }
  return std::nullopt;
}

std::optional<std::string> read_capped(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > entry_cap) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(entry_cap + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad() || static_cast<std::uintmax_t>(in.gcount()) > entry_cap) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

std::optional<std::string> string_key(GKeyFile* file, const char* key) {
  gchar* value = g_key_file_get_string(file, group.data(), key, nullptr);
  if (value == nullptr) return std::nullopt;
  std::string out(value);
  g_free(value);
  return out;
}

bool true_key(GKeyFile* file, const char* key) { return g_key_file_get_boolean(file, group.data(), key, nullptr) == TRUE; }

// Exec's words as the Desktop Entry rules quote them (GLib's parser of shell quoting; nothing is run).
std::vector<std::string> exec_words(const std::string& exec) {
  gint count = 0;
  gchar** words = nullptr;
  std::vector<std::string> out;
  if (!g_shell_parse_argv(exec.c_str(), &count, &words, nullptr)) return out;
  for (gint i = 0; i < count; ++i) out.emplace_back(words[i]);
  g_strfreev(words);
  return out;
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Flatpak's exports: ".../exports/share", the data folder it writes the entries of installed apps into.
bool flatpak_exports(const fs::path& data_folder) {
  return data_folder.filename() == "share" && data_folder.parent_path().filename() == "exports";
}

// The app a "flatpak run [OPTIONS] ID …" line runs: X-Flatpak when the entry names it, else the first
// word after "run" that is no option.
std::optional<std::string> flatpak_app(GKeyFile* file, const std::vector<std::string>& words, std::size_t run) {
  if (auto named = string_key(file, "X-Flatpak")) return named;
  for (std::size_t i = run + 1; i < words.size(); ++i) {
    if (!words[i].starts_with('-')) return words[i];
  }
  return std::nullopt;
}

// Whether the entry `id` at `path` (found in `data_folder`) is an installed app's, and if so where it
// lives. nullopt: not installed.
std::optional<FoundApp> examine_entry(std::string_view id, const fs::path& path, const fs::path& data_folder) {
  const auto text = read_capped(path);
  if (!text) return std::nullopt;
  KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) return std::nullopt;
  if (string_key(file.get(), "Type") != "Application") return std::nullopt;
  if (true_key(file.get(), "Hidden")) return std::nullopt;  // the entry says the app is deleted
  if (auto try_exec = string_key(file.get(), "TryExec"); try_exec && !find_program(*try_exec)) return std::nullopt;
  const auto exec = string_key(file.get(), "Exec");
  if (!exec) return std::nullopt;
  const auto words = exec_words(*exec);
  std::size_t first = 0;
  if (!words.empty() && base_name(words[0]) == "env") {
    // "env NAME=VALUE … PROGRAM": the program is the one env starts.
    first = 1;
    while (first < words.size() && !words[first].starts_with('-') && words[first].find('=') != std::string::npos) ++first;
  }
  if (first >= words.size()) return std::nullopt;
  const std::string& program = words[first];
  if (base_name(program) == "flatpak" && first + 1 < words.size() && words[first + 1] == "run") {
    if (flatpak_app(file.get(), words, first + 1) != id) return std::nullopt;
    if (!flatpak_exports(data_folder) && !find_program(program)) return std::nullopt;
    return FoundApp{FoundApp::Via::entry, path, std::nullopt};
  }
  const auto found = find_program(program);
  if (!found) return std::nullopt;
  std::error_code ec;
  const fs::path real = fs::canonical(*found, ec);
  return FoundApp{FoundApp::Via::entry, path, ec ? std::nullopt : std::optional<fs::path>(real.parent_path())};
}

struct Entry {
  std::string id;
  fs::path path;
  fs::path data_folder;  // the data folder whose "applications" holds it
};

// For each of `ids`, the first desktop entry of that id in the data folders' order.
std::vector<Entry> entries_of(std::span<const std::string_view> ids, const std::vector<fs::path>& folders) {
  std::vector<Entry> decided;
  for (const fs::path& folder : folders) {
    const fs::path applications = folder / "applications";
    if (!is_folder(applications)) continue;
    std::vector<Entry> here;
    std::error_code ec;
    fs::recursive_directory_iterator walk(applications, fs::directory_options::skip_permission_denied, ec);
    for (std::size_t seen = 0; !ec && walk != fs::recursive_directory_iterator() && seen < entry_files;
         walk.increment(ec), ++seen) {
      const fs::path& path = walk->path();
      if (is_folder(path)) {
        if (walk.depth() + 1 >= entry_depth) walk.disable_recursion_pending();
        continue;
      }
      if (!path.filename().string().ends_with(desktop_suffix)) continue;
      // The entry's id: its path below applications/ with "/" turned into "-", without ".desktop".
      std::string id = path.lexically_relative(applications).string();
      std::ranges::replace(id, '/', '-');
      id.resize(id.size() - desktop_suffix.size());
      if (std::ranges::find(ids, id) != ids.end()) here.push_back(Entry{std::move(id), path, folder});
    }
    std::ranges::sort(here, {}, &Entry::path);
    for (Entry& entry : here) {
      if (std::ranges::none_of(decided, [&](const Entry& known) { return known.id == entry.id; })) {
        decided.push_back(std::move(entry));
      }
    }
  }
  return decided;
}

}  // namespace

std::vector<fs::path> path_folders() { return absolute_list(std::getenv("PATH")); }

std::vector<fs::path> data_folders(const AppPlaces& places) {
  std::vector<fs::path> out;
  auto add = [&out](const fs::path& folder) {
    const fs::path form = folder_form(folder);
    if (std::ranges::find(out, form) == out.end()) out.push_back(form);
  };
  const auto home = data_home();
  if (home) add(*home);
  auto listed = absolute_list(std::getenv("XDG_DATA_DIRS"));
  if (listed.empty()) listed = {below(places.system_root, "/usr/local/share"), below(places.system_root, "/usr/share")};
  for (const fs::path& folder : listed) add(folder);
  if (home) add(*home / "flatpak/exports/share");
  add(below(places.system_root, "/var/lib/flatpak/exports/share"));
  return out;
}

std::vector<FoundApp> find_app(App which, const AppPlaces& places) {
  const KnownApp& app = known_app(which);
  std::vector<FoundApp> found;
  // The known trees that exist: each as named below the system root, and where it really is.
  std::vector<std::pair<fs::path, fs::path>> trees;
  for (const std::string_view tree : app.trees) {
    const fs::path folder = below(places.system_root, tree);
    std::error_code ec;
    fs::path real = fs::canonical(folder, ec);
    if (!ec) trees.emplace_back(folder, std::move(real));
  }
  auto packaged = [&](const std::optional<fs::path>& tree) {
    return tree && std::ranges::any_of(trees, [&](const auto& known) { return known.second == *tree; });
  };

  for (const Entry& entry_file : entries_of(app.entry_ids, data_folders(places))) {
    if (auto entry = examine_entry(entry_file.id, entry_file.path, entry_file.data_folder)) {
      entry->packaged = packaged(entry->tree);
      found.push_back(std::move(*entry));
    }
  }

  for (const auto& [folder, real] : trees) {
    if (!is_folder(folder)) continue;
    if (std::ranges::none_of(app.markers, [&](std::string_view marker) { return regular(folder / marker); })) continue;
    found.push_back(FoundApp{FoundApp::Via::tree, folder, real, true});
  }

  const auto home = home_dir();
  if (!app.appimages.empty() && home && is_folder(*home / "Applications")) {
    std::vector<fs::path> images;
    std::error_code ec;
    for (fs::directory_iterator list(*home / "Applications", ec); !ec && list != fs::directory_iterator(); list.increment(ec)) {
      const std::string name = lower(list->path().filename().string());
      const bool named = name.ends_with(appimage_suffix) && std::ranges::any_of(app.appimages, [&](std::string_view prefix) {
        return name.size() >= prefix.size() + appimage_suffix.size() && name.starts_with(lower(prefix));
      });
      if (named && executable(list->path())) images.push_back(list->path());
    }
    std::ranges::sort(images);
    for (fs::path& image : images) found.push_back(FoundApp{FoundApp::Via::appimage, std::move(image), std::nullopt});
  }
  return found;
}

}  // namespace velkaris::platform
