/*
 * Checks the Linux platform layer: base folders, UUIDs from a replaceable random source, the
 * clock, and the search for installed desktop apps. The app tests lay out a fake system root and
 * home in a temporary folder, run find_app over them and compare its finds as lines of text, so
 * the order of the finds counts. HOME, PATH and the XDG variables are set as well as the places
 * argument, because the search depends on both.
 */
#include "platform/platform.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/apps.hpp"
#include "support/fake_apps.hpp"
#include "support/support.hpp"

namespace velkaris::platform {
namespace {

using testing::ScopedEnv;

// One environment and the folders it must lead to. No value means the variable is unset, which is
// kept apart from set but empty.
struct FolderCase {
  std::optional<std::string> xdg_data;
  std::optional<std::string> xdg_config;
  fs::path data;
  fs::path app_support;
};

TEST(PlatformFolders, FollowAbsoluteBaseDirectoriesElseHome) {
  ScopedEnv home("HOME", "/home/tester");
  // An unset, empty or relative value falls back to the folder below HOME. Only the data folder
  // gets "Velkaris" appended; app_support is the bare config folder.
  const FolderCase cases[] = {
      {std::nullopt, std::nullopt, "/home/tester/.local/share/Velkaris", "/home/tester/.config"},
      {"/xdg/data", "/xdg/config", "/xdg/data/Velkaris", "/xdg/config"},
      {"", "", "/home/tester/.local/share/Velkaris", "/home/tester/.config"},
      {"relative/data", "relative", "/home/tester/.local/share/Velkaris", "/home/tester/.config"},
  };
  for (const auto& c : cases) {
    ScopedEnv data("XDG_DATA_HOME", c.xdg_data);
    ScopedEnv config("XDG_CONFIG_HOME", c.xdg_config);
    EXPECT_EQ(data_dir(), c.data) << c.xdg_data.value_or("(unset)");
    EXPECT_EQ(app_support_dir(), c.app_support) << c.xdg_config.value_or("(unset)");
  }
}

TEST(PlatformFolders, HomeFromTheEnvironmentOrThePasswordDatabase) {
  {
    ScopedEnv home("HOME", "/home/tester");
    EXPECT_EQ(home_dir(), fs::path("/home/tester"));
  }
  // The real home folder is not known here, so the two rounds are compared with each other: the
  // unset HOME stores its result and the relative HOME must give the same one.
  std::optional<fs::path> from_database;
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    ScopedEnv home("HOME", value);
    auto dir = home_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_TRUE(dir->is_absolute());
    if (from_database) {
      EXPECT_EQ(*dir, *from_database);
    }
    from_database = *dir;
  }
}

TEST(PlatformUuid, VersionAndVariantBitsOverTheRandomBytes) {
  // A source that fills every byte with one value, which makes the UUID predictable.
  auto constant = [](std::byte b) {
    return Random{[b](std::span<std::byte> out) { std::fill(out.begin(), out.end(), b); }};
  };
  // Two of the 16 bytes carry fixed bits: byte 6 has 4 as its high digit, and byte 8 has 10 as its
  // top two bits. From 0x00 they become 0x40 and 0x80, from 0xff they become 0x4f and 0xbf.
  EXPECT_EQ(uuid_v4(constant(std::byte{0x00})), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(uuid_v4(constant(std::byte{0xff})), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  // Byte i becomes the hex digit i written twice, since 17 is 0x11; the last one, 15 * 17 = 255,
  // still fits. Byte 6 turns from 0x66 into 0x46, while byte 8 stays 0x88 because its top bits are
  // already 10.
  const Random counting{[](std::span<std::byte> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::byte>(i * 17);
  }};
  EXPECT_EQ(uuid_v4(counting), "00112233-4455-4677-8899-aabbccddeeff");
}

// Canonical lowercase text of a version-4 UUID: 8-4-4-4-12 hex digits, "4" and one of "89ab" in place.
bool canonical_v4(const std::string& text) {
  // "h" stands for any hex digit and "v" for the variant digit; the dashes and the 4 must match as
  // they are.
  constexpr std::string_view shape = "hhhhhhhh-hhhh-4hhh-vhhh-hhhhhhhhhhhh";
  // Must come before the loop, which indexes text by positions of the shape.
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    const bool ok = shape[i] == 'h' ? hex : shape[i] == 'v' ? std::string_view("89ab").find(c) != std::string_view::npos
                                                            : c == shape[i];
    if (!ok) return false;
  }
  return true;
}

TEST(PlatformRandom, SystemSourceFillsEveryByte) {
  const Random random = system_random();
  const std::string a = uuid_v4(random);
  EXPECT_TRUE(canonical_v4(a)) << a;
  // With 122 random bits, two equal UUIDs in a row would mean the source repeats itself.
  EXPECT_NE(a, uuid_v4(random));

  // A large request may be served in pieces; every piece must be written.
  std::vector<std::byte> big(1 << 20, std::byte{0});
  random.fill(big);
  // Looks at the last 64 bytes, which would all still be zero if filling stopped after the first
  // piece. Random bytes give 64 zeros with a chance of 1 in 2^512.
  EXPECT_NE(std::count(big.begin() + (big.size() - 64), big.end(), std::byte{0}), 64);
}

TEST(PlatformClock, UptimeDoesNotGoBack) {
  const Clock clock = system_clock();
  const auto first = clock.uptime();
  // Not strictly greater, since two calls may fall on the same tick.
  EXPECT_GE(clock.uptime(), first);
  EXPECT_GT(clock.now().time_since_epoch().count(), 0);
}

TEST(Platform, NameIsTheBuildPlatform) {
  EXPECT_EQ(name, "linux");
  EXPECT_EQ(native_registry, AppRegistry::desktop_entries);
}

// ---- installed desktop apps ----

using testing::app_entry;
using testing::write_entry;
using testing::write_script;

// Declared ahead because AppCase takes the fixture as an argument and the fixture takes AppCase
// values.
class Apps;

// Fake installs made through the fixture's folders, and what find_app then reports of the app.
struct AppCase {
  const char* name;
  // Gets the fixture after its folders were emptied and puts files only below them.
  std::function<void(const Apps&)> install;
  // Lines as found() writes them, in the order of the search; an empty list means the app must not
  // be found.
  std::vector<std::string> expected;
};

class Apps : public ::testing::Test {
 public:
  // Each case on emptied folders: `app` is found as it expects, `other` nowhere.
  void expect_cases(std::span<const AppCase> cases, App app, App other) {
    for (const AppCase& c : cases) {
      // Leftovers of the previous case would be found again. Removing a folder that does not exist
      // is no error, so the first case passes here too.
      for (const fs::path& folder : {root, home, base / "elsewhere"}) fs::remove_all(folder);
      // Only home is made again; root stays absent until the case puts something below it.
      fs::create_directories(home);
      c.install(*this);
      EXPECT_EQ(found(app), c.expected) << c.name;
      EXPECT_EQ(found(other), std::vector<std::string>{}) << c.name;
    }
  }

  // What find_app reports, one line each: "VIA PATH[ -> FOLDER][ (packaged)]", paths below the test's folder.
  std::vector<std::string> found(App app) const {
    std::vector<std::string> out;
    for (const FoundApp& item : find_app(app, places)) {
      // Indexed by the numeric value of item.via, so the names must stay in the order of that
      // enumeration.
      static constexpr const char* via[] = {"entry", "tree", "appimage"};
      std::string line = std::string(via[static_cast<int>(item.via)]) + " " + shown(item.path);
      if (item.tree) line += " -> " + shown(*item.tree);
      if (item.packaged) line += " (packaged)";
      out.push_back(line);
    }
    return out;
  }
  // Works on the text of the paths alone, without resolving links, which is why base is canonical
  // from the start.
  std::string shown(const fs::path& path) const { return path.lexically_relative(base).string(); }

  // An executable program outside every searched folder.
  fs::path program(const std::string& name) const { return write_script(base / "elsewhere" / name, "exit 0"); }

  // Declaration order is initialisation order: base needs dir, root and home need base, and the
  // environment and places need those.
  testing::TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const fs::path root = base / "system", home = base / "home", user_data = home / ".local/share";
  ScopedEnv home_env{"HOME", home.string()};
  // Unset, so that the defaults apply and the settings of whoever runs the tests do not leak in.
  ScopedEnv data_home_env{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv data_dirs_env{"XDG_DATA_DIRS", std::nullopt};
  // Points into the fake root alone, so a program installed on the real machine is not found by
  // name.
  ScopedEnv path_env{"PATH", (root / "usr/bin").string()};
  AppPlaces places{.system_root = root};
};

TEST_F(Apps, DataFoldersFollowTheBaseDirectoriesBelowTheSystemRoot) {
  // The order is part of the contract: the user's own folder, the system's two, then Flatpak's
  // exports for the user and for the system.
  const std::vector<fs::path> defaults{user_data, root / "usr/local/share", root / "usr/share",
                                       user_data / "flatpak/exports/share", root / "var/lib/flatpak/exports/share"};
  EXPECT_EQ(data_folders(places), defaults);
  {
    // Holds a relative and an empty item. Both are ignored, which leaves nothing usable, so the
    // defaults come back.
    ScopedEnv only_relative("XDG_DATA_DIRS", "share:");
    EXPECT_EQ(data_folders(places), defaults);
  }
  ScopedEnv data_home("XDG_DATA_HOME", (base / "data").string());
  // The relative and the empty item are skipped, "/a/share/" loses its slash and its repetition is
  // dropped. The user's Flatpak folder is listed here and also added by default, yet appears once.
  // Listed folders are taken as they are; only the system's Flatpak folder is put below the root.
  ScopedEnv listed("XDG_DATA_DIRS", "relative::/a/share/:/b:/a/share:" + (base / "data/flatpak/exports/share").string() + "/");
  EXPECT_EQ(data_folders(places), (std::vector<fs::path>{base / "data", "/a/share", "/b", base / "data/flatpak/exports/share",
                                                         root / "var/lib/flatpak/exports/share"}));
}

TEST_F(Apps, ClaudeLayoutsAndNearMisses) {
  const std::string official_entry = "entry system/usr/share/applications/com.anthropic.Claude.desktop";
  const std::string official_tree = "system/usr/lib/claude-desktop";
  // The app's id stands among options and forwarding marks, so it has to be picked out of the run
  // line; the name in --command is not the id.
  const std::string flatpak_exec = app_entry("/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=claude-desktop "
                                             "--file-forwarding com.anthropic.Claude @@u %U @@");
  // A packaged app is reported twice, first through its desktop entry and then through its program
  // tree. A folder follows the arrow when the program's own folder is known, which is not so for
  // Flatpak entries and AppImages.
  const AppCase cases[] = {
      {"the official package",
       [](const Apps& t) { testing::claude_package(t.root); },
       {official_entry + " -> " + official_tree + " (packaged)", "tree " + official_tree + " -> " + official_tree + " (packaged)"}},
      {"the repackage",
       [](const Apps& t) { testing::claude_package(t.root, "claude-desktop-unofficial", "claude-desktop-unofficial"); },
       {"entry system/usr/share/applications/claude-desktop-unofficial.desktop -> system/usr/lib/claude-desktop-unofficial (packaged)",
        "tree system/usr/lib/claude-desktop-unofficial -> system/usr/lib/claude-desktop-unofficial (packaged)"}},
      {"a tree whose program has the other package's name",
       [](const Apps& t) { write_script(t.root / "usr/lib/claude-desktop-unofficial/claude-desktop", "exit 0"); },
       {"tree system/usr/lib/claude-desktop-unofficial -> system/usr/lib/claude-desktop-unofficial (packaged)"}},
      {"AppImages in ~/Applications, in name order, case ignored",
       [](const Apps& t) {
         // Written in the reverse of the expected order, so the order of creation cannot pass for
         // sorting. The two endings also differ in letter case, and both count.
         write_script(t.home / "Applications/claude-desktop_1.0_arm64.appimage", "exit 0");
         write_script(t.home / "Applications/Claude-1.22209.3-x86_64.AppImage", "exit 0");
       },
       {"appimage home/Applications/Claude-1.22209.3-x86_64.AppImage", "appimage home/Applications/claude-desktop_1.0_arm64.appimage"}},
      {"the user's entry, its program quoted",
       [](const Apps& t) {
         // The folder name contains a space, so the run line works only if its quotes are
         // honoured.
         write_script(t.home / "Apps/Claude Desktop/claude", "exit 0");
         write_entry(t.user_data, "com.anthropic.Claude", app_entry("\"" + (t.home / "Apps/Claude Desktop/claude").string() + "\" %U"));
       },
       {"entry home/.local/share/applications/com.anthropic.Claude.desktop -> home/Apps/Claude Desktop"}},
      {"an entry in a sub-folder takes its id from the path, hidden from menus still counts",
       [](const Apps& t) {
         // The folder separator becomes a dash: claude/desktop.desktop has the id claude-desktop.
         write_entry(t.root / "usr/share", "claude/desktop", app_entry(t.program("claude").string()) + "NoDisplay=true\n");
       },
       {"entry system/usr/share/applications/claude/desktop.desktop -> elsewhere"}},
      {"a program started through env, found in PATH",
       [](const Apps& t) {
         // env and its two assignments are skipped, and claude-desktop is then looked up in PATH,
         // which is the fake root's usr/bin.
         write_script(t.root / "usr/bin/claude-desktop", "exit 0");
         write_entry(t.user_data, "claude-desktop", app_entry("env GDK_BACKEND=x11 ELECTRON_OZONE=1 claude-desktop %U"));
       },
       {"entry home/.local/share/applications/claude-desktop.desktop -> system/usr/bin"}},
      {"Flatpak's system exports",
       [&](const Apps& t) {
         // No flatpak program is installed in this case: an entry in the exports folder counts
         // without one.
         write_entry(t.root / "var/lib/flatpak/exports/share", "com.anthropic.Claude", flatpak_exec + "X-Flatpak=com.anthropic.Claude\n");
       },
       {"entry system/var/lib/flatpak/exports/share/applications/com.anthropic.Claude.desktop"}},
      {"Flatpak's user exports, the app named by the run line",
       [&](const Apps& t) { write_entry(t.user_data / "flatpak/exports/share", "com.anthropic.Claude", flatpak_exec); },
       {"entry home/.local/share/flatpak/exports/share/applications/com.anthropic.Claude.desktop"}},
      {"a Flatpak entry elsewhere, with flatpak found",
       [&](const Apps& t) {
         // Outside the exports the entry counts because flatpak itself is found in PATH.
         write_script(t.root / "usr/bin/flatpak", "exit 0");
         write_entry(t.user_data, "com.anthropic.Claude", app_entry("flatpak run com.anthropic.Claude"));
       },
       {"entry home/.local/share/applications/com.anthropic.Claude.desktop"}},
      // Near misses.
      {"an entry whose program is missing",
       [](const Apps& t) { write_entry(t.root / "usr/share", "com.anthropic.Claude", app_entry("claude-desktop %u")); }, {}},
      {"other apps' entries",
       [](const Apps& t) {
         // The program exists and can be run, so the ids alone keep these entries out: an id has
         // to match in full, not by its beginning.
         write_script(t.root / "usr/bin/claude", "exit 0");
         write_entry(t.root / "usr/share", "claude", app_entry("claude"));
         write_entry(t.root / "usr/share", "com.anthropic.ClaudeCode", app_entry("claude"));
         write_entry(t.root / "usr/share", "com.anthropic.Claude.backup", app_entry("claude"));
       },
       {}},
      {"a TryExec program that is missing",
       [](const Apps& t) {
         // The program on the Exec line is there; the missing TryExec program alone rules the
         // entry out.
         write_entry(t.user_data, "com.anthropic.Claude", app_entry(t.program("claude").string()) + "TryExec=claude-desktop\n");
       },
       {}},
      {"the user's deleted entry shadows the system's",
       [](const Apps& t) {
         // A working system entry that would be found if the user's entry with the same id did not
         // come first. Hidden=true marks that id as deleted instead of letting the search go on.
         write_entry(t.root / "usr/share", "com.anthropic.Claude", app_entry(t.program("claude").string()));
         write_entry(t.user_data, "com.anthropic.Claude", app_entry(t.program("claude").string()) + "Hidden=true\n");
       },
       {}},
      {"the user's broken entry shadows the system's",
       [](const Apps& t) {
         write_entry(t.root / "usr/share", "com.anthropic.Claude", app_entry(t.program("claude").string()));
         // The first entry with an id decides even when its program is missing; the search does
         // not fall back to the system's working one.
         write_entry(t.user_data, "com.anthropic.Claude", app_entry("/nowhere/claude"));
       },
       {}},
      {"entries that are no applications' or no key files",
       [](const Apps& t) {
         // All three entries name a program that exists. They fail by being a link, by having no
         // [Desktop Entry] group, and by a comment line of 70,000 characters.
         write_entry(t.root / "usr/share", "com.anthropic.Claude", "Type=Link\nURL=https://claude.example\nExec=" + t.program("claude").string() + "\n");
         testing::write_file(t.user_data / "applications/claude-desktop.desktop", "Exec=" + t.program("claude").string() + "\n");
         write_entry(t.user_data, "claude-desktop-unofficial", app_entry(t.program("claude").string()) + std::string(70'000, '#') + "\n");
       },
       {}},
      {"Flatpak entries running another app, or outside the exports without flatpak",
       [&](const Apps& t) {
         // Being in the exports folder is not enough: the id in the file name fits, but the run
         // line starts another app.
         write_entry(t.root / "var/lib/flatpak/exports/share", "com.anthropic.Claude", app_entry("/usr/bin/flatpak run org.other.App"));
         write_entry(t.user_data, "claude-desktop", app_entry("/usr/bin/flatpak run claude-desktop"));
       },
       {}},
      {"programs that are folders or not executable",
       [](const Apps& t) {
         fs::create_directories(t.base / "elsewhere/folder");
         write_entry(t.user_data, "com.anthropic.Claude", app_entry((t.base / "elsewhere/folder").string()));
         // The file exists but has no execute permission, so existence alone does not make a
         // program.
         testing::write_file(t.base / "elsewhere/plain", "");
         write_entry(t.user_data, "claude-desktop", app_entry((t.base / "elsewhere/plain").string()));
       },
       {}},
      {"folders named like the app",
       [](const Apps& t) {
         // The names fit in all six lines, but the contents do not: an empty tree, folders in
         // place of a program or an AppImage, and a file that is not executable. The last two are
         // executable, but their names go on after ".AppImage" or do not begin with "Claude".
         fs::create_directories(t.root / "usr/lib/claude-desktop");
         fs::create_directories(t.root / "usr/lib/claude-desktop-unofficial/claude-desktop-unofficial");
         fs::create_directories(t.home / "Applications/Claude.AppImage");
         testing::write_file(t.home / "Applications/Claude-2.AppImage", "not executable");
         write_script(t.home / "Applications/Claude.AppImage.zsync", "exit 0");
         write_script(t.home / "Applications/MyClaude.AppImage", "exit 0");
       },
       {}},
  };
  // chatgpt is searched in the same folders, to show that nothing of the one app is taken for the
  // other.
  expect_cases(cases, App::claude_desktop, App::chatgpt);
}

TEST_F(Apps, TheEnvironmentsDataFoldersReplaceTheDefaults) {
  write_entry(root / "usr/share", "com.anthropic.Claude", app_entry(program("claude").string()));
  EXPECT_EQ(found(App::claude_desktop), std::vector<std::string>{"entry system/usr/share/applications/com.anthropic.Claude.desktop -> elsewhere"});
  // The entry below usr/share is still on disk but no longer looked at. The variable is read at
  // each search, so it takes effect at once.
  ScopedEnv listed("XDG_DATA_DIRS", (base / "share").string());
  EXPECT_EQ(found(App::claude_desktop), std::vector<std::string>{});
  // The listed folder lies outside the fake root and is used as given, not moved below the root.
  write_entry(base / "share", "com.anthropic.Claude", app_entry(program("claude").string()));
  EXPECT_EQ(found(App::claude_desktop), std::vector<std::string>{"entry share/applications/com.anthropic.Claude.desktop -> elsewhere"});
}

TEST_F(Apps, ChatgptLayoutsAndNearMisses) {
  // The deb and rpm cases differ only in lib and lib64; both trees are searched and both count as
  // packaged. The Codex tool under resources is enough for a tree to count, even without the app's
  // own program.
  const AppCase cases[] = {
      {"the deb package",
       [](const Apps& t) { testing::chatgpt_package(t.root, "usr/lib", "0.160.0"); },
       {"entry system/usr/share/applications/chatgpt.desktop -> system/usr/lib/chatgpt (packaged)",
        "tree system/usr/lib/chatgpt -> system/usr/lib/chatgpt (packaged)"}},
      {"the rpm package",
       [](const Apps& t) { testing::chatgpt_package(t.root, "usr/lib64", "0.160.0"); },
       {"entry system/usr/share/applications/chatgpt.desktop -> system/usr/lib64/chatgpt (packaged)",
        "tree system/usr/lib64/chatgpt -> system/usr/lib64/chatgpt (packaged)"}},
      {"a tree holding only the in-app Codex",
       [](const Apps& t) { write_script(t.root / "usr/lib/chatgpt/resources/codex", "exit 0"); },
       {"tree system/usr/lib/chatgpt -> system/usr/lib/chatgpt (packaged)"}},
      {"the user's entry for a copy of its own",
       [](const Apps& t) { write_entry(t.user_data, "chatgpt", app_entry(t.program("ChatGPT").string())); },
       {"entry home/.local/share/applications/chatgpt.desktop -> elsewhere"}},
      {"an empty tree, a tree with a folder for its tool, an entry without its program",
       [](const Apps& t) {
         fs::create_directories(t.root / "usr/lib/chatgpt/resources");
         // A folder in the place of the codex tool, which must not pass for the tool itself.
         fs::create_directories(t.root / "usr/lib64/chatgpt/resources/codex");
         write_entry(t.root / "usr/share", "chatgpt", app_entry("chatgpt"));
         // Executable and named like the app, yet not reported: an AppImage in this folder counts
         // for Claude but not for ChatGPT.
         write_script(t.home / "Applications/ChatGPT.AppImage", "exit 0");
       },
       {}},
  };
  expect_cases(cases, App::chatgpt, App::claude_desktop);
}

}  // namespace
}  // namespace velkaris::platform
