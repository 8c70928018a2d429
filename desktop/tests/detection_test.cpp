/*
 * Checks how Codex tools on a machine are found, and how found or typed-in versions become a
 * request. The detection tests build a throwaway tree of fake tools, app bundles and system
 * programs, point HOME, PATH and a Places record into it, and compare the whole result of
 * detect_with_runtimes. The fakes append a line to a log when they run, so a test can also prove
 * that a program was started once or left alone. The selection tests need no files and feed plain
 * values and JSON to the functions that pick, read and write versions.
 */
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "support/children.hpp"
#include "support/fake_apps.hpp"
#include "support/support.hpp"
#include "versions/detect.hpp"
#include "base/text.hpp"
#include "versions/installation.hpp"
#include "versions/selection.hpp"

namespace velkaris::versions {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using testing::write_script;

// A fake command-line tool: answers "--version" with `version_answer` (printf format) and
// "login --help" with `help`, and notes every run in its folder's "runs" file.
fs::path make_tool(const fs::path& path, const std::string& version_answer, const std::string& help = "") {
  // The log path comes from $0 with its last part cut off, so /t/good/codex writes to
  // /t/good/runs. Both answers are pasted into single-quoted printf formats: a quote would end the
  // shell string, a percent sign would be read as a directive, and the two characters \n become a
  // line break. Arguments that match neither case print nothing and exit with 0.
  return write_script(path, "echo \"$0 $*\" >> \"${0%/*}/runs\"\n"
                            "case \"$1\" in --version) printf '" + version_answer + "';; login) printf '" + help +
                                "';; esac");
}

// Fake programs use only shell built-ins and absolute paths: the tests choose PATH.

// Builds an app bundle whose Info.plist holds JSON (the fake plutil prints it as it is).
fs::path make_bundle(const fs::path& bundle, const std::string& identifier, const std::string& app_version,
                     const std::optional<std::string>& tool_answer, bool nested_tool = true) {
  // The bundle's folder name plays no part here; identifier and version live in this JSON, so a
  // test can give any name any identity.
  write_file(bundle / "Contents/Info.plist",
             json::dump(json::Json{{"CFBundleIdentifier", identifier}, {"CFBundleShortVersionString", app_version}}));
  // The tool may sit in a nested helper app or directly in Resources; tests use both places to
  // show that either is found.
  const fs::path tool = bundle / (nested_tool ? "Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex"
                                              : "Contents/Resources/codex");
  // With no answer given the tool is not created, yet its path is still returned, which is how a
  // bundle without a tool is made.
  if (tool_answer) make_tool(tool, *tool_answer);
  return tool;
}

// The hash covers the path exactly as spelled. Two spellings of one file give two ids, so a test
// has to pass the spelling that detection reports.
std::string desktop_id(const fs::path& tool) { return "desktop:" + text::sha256_hex(tool.string()); }

// Fixture that keeps detection inside a temporary folder. Tests add tools and bundles under dir,
// then pass places to the function under test; nothing is found until a test puts it there.
class Detection : public ::testing::Test {
 protected:
  // gtest runs this once, before the first SetUp of the suite, so it is in force before any fake
  // program is started.
  static void SetUpTestSuite() { testing::adopt_orphans(); }

  void SetUp() override {
    places.apps.registry = platform::AppRegistry::bundles;  // the macOS way, whatever this build's is
    // Only the path is set. No program exists there until spotlight() writes one, so by default
    // the Spotlight search has nothing to run.
    places.programs.mdfind = dir / "programs/mdfind";
    // The fake takes exactly five arguments, four fixed ones and the file, and exits with 1 on any
    // other call. It notes the file before printing it, so plutil-runs holds one line for each
    // bundle examined.
    places.programs.plutil = write_script(dir / "programs/plutil",
                                          "[ \"$1 $2 $3 $4 $#\" = '-convert json -o - 5' ] || exit 1\n"
                                          "echo \"$5\" >> \"" + (dir / "plutil-runs").string() + "\"\n"
                                          "/bin/cat \"$5\"");
    // These stand in for the fixed system folders, so that tools and apps on the machine running
    // the tests cannot slip into the results.
    places.tool_folders = {dir / "homebrew/bin", dir / "usr-local/bin"};
    places.app_folders = {dir / "Applications"};
  }

  // Runs after each test while the folder still exists, so a fake program left running fails the
  // test that started it and not a later one.
  void TearDown() override { testing::expect_no_process_left(); }

  // The text becomes a printf format, so callers write \\n in C++ to get a line break in the
  // output. A later call replaces the earlier list.
  void spotlight(const std::string& lines) { write_script(dir / "programs/mdfind", "printf '" + lines + "'"); }

  // A missing log means the tool was never started and counts as 0, so a test can tell "not run"
  // from "run without a usable answer".
  std::size_t runs_of(const fs::path& folder) {
    if (!fs::exists(folder / "runs")) return 0;
    const auto text = read_file(folder / "runs");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // Must stay the first member: the initializer of home reads it, and reverse destruction ends the
  // environment guards before the folder goes.
  TempDir dir;
  ScopedEnv home{"HOME", (dir / "home").string()};
  // Starts without a value so that a codex on the developer's own PATH is not found. Tests that
  // need a PATH set one for their own scope.
  ScopedEnv path{"PATH", std::nullopt};
  Places places;
};

TEST_F(Detection, FindsNothingWhenNothingIsInstalled) {
  // The Spotlight and property-list programs are missing here, as on a machine without them.
  const auto found = detect_with_runtimes(places);
  // A search program that cannot be started counts as having found nothing; the result is two
  // empty lists, not an error.
  EXPECT_TRUE(found.installations.empty());
  EXPECT_TRUE(found.runtimes.empty());
}

TEST_F(Detection, SearchesPathFirstAndStopsAtTheFirstToolThatAnswers) {
  // Prints a name but no version word, so it is run once and passed over in favour of the next
  // candidate.
  make_tool(dir / "quiet/codex", "codex-cli\\n");
  make_tool(dir / "good/codex", "codex-cli 0.46.0\\n");
  make_tool(dir / "homebrew/bin/codex", "codex-cli 0.50.0\\n");
  // Its version would stand out in the result if the search ever followed a relative entry.
  make_tool(dir / "relative/codex", "codex-cli 9.9.9\\n");
  // The two leading colons make empty entries, which a shell would read as the current folder.
  // After them come a relative name, a missing folder, the quiet tool, the good one, the good
  // folder again as "/." and last the Homebrew folder, which the search must not reach.
  ScopedEnv path_list("PATH", "::relative:" + (dir / "missing").string() + ":" + (dir / "quiet").string() + ":" +
                                  (dir / "good").string() + ":" + (dir / "good").string() + "/.:" +
                                  (dir / "homebrew/bin").string());
  // The working folder belongs to the whole process, so it is put back right after the call; later
  // tests would otherwise start in a folder that is gone.
  const auto cwd = fs::current_path();
  fs::current_path(dir.path());  // a relative PATH entry must not be searched even where it exists
  const auto found = detect_with_runtimes(places);
  fs::current_path(cwd);

  EXPECT_EQ(found.installations, (std::vector<Installation>{{"cli", "cli", "0.46.0", std::nullopt}}));
  // Runtimes lists the programs that can be used, as paths; installations describes them by id,
  // kind, tool version and app version.
  EXPECT_EQ(found.runtimes, (std::vector<fs::path>{dir / "good/codex"}));
  EXPECT_EQ(runs_of(dir / "quiet"), 1u);
  EXPECT_EQ(runs_of(dir / "good"), 1u);
  EXPECT_EQ(runs_of(dir / "homebrew/bin"), 0u);
  EXPECT_EQ(runs_of(dir / "relative"), 0u);
}

TEST_F(Detection, ReportsTheFirstExistingToolWithoutVersionWhenNoneAnswers) {
  // Each body fails in its own way: no version, a good version but exit code 1, endless output,
  // and a good version from a program that stays alive. The last one closes its output first, so
  // reaching the end of the output is not enough to call the run finished.
  const char* bodies[] = {
      "printf 'codex-cli\\n'",          // no version word
      "printf 'codex-cli 0.46.0\\n'; exit 1",
      "/usr/bin/yes codex-cli 0.46.0",           // floods its output
      "printf 'codex-cli 0.46.0'; exec >&-; /bin/sleep 60",  // never ends: the deadline ends it
  };
  // Becomes the folders 0 to 3 in order, joined by colons with none in front, since a leading
  // colon would add an empty entry.
  std::string path_list;
  for (std::size_t i = 0; i < std::size(bodies); ++i) {
    write_script(dir / std::to_string(i) / "codex", bodies[i]);
    path_list += (path_list.empty() ? "" : ":") + (dir / std::to_string(i)).string();
  }
  make_tool(dir / "home/.local/bin/codex", "garbage\\n");
  ScopedEnv path_env("PATH", path_list);
  const auto found = detect_with_runtimes(places);
  // A tool that exists but gives no usable version is still reported, so the user can see that
  // something is installed. It is kept out of runtimes, which holds tools that answered.
  EXPECT_EQ(found.installations, (std::vector<Installation>{{"cli", "cli", std::nullopt, std::nullopt}}));
  EXPECT_TRUE(found.runtimes.empty());
  EXPECT_EQ(runs_of(dir / "home/.local/bin"), 1u);  // the home candidate comes last but is still tried
}

TEST_F(Detection, ExaminesEachAppBundleOnceAndReportsItsInAppTool) {
  const auto codex = dir / "Applications/Codex.app";
  // Reachable in three ways: through its folder, through Spotlight and through PATH. It must still
  // be examined and run once.
  const auto codex_tool = make_bundle(codex, "com.openai.codex", "26.415.2", "codex-cli 0.47.0\\n");
  const auto chatgpt = dir / "home/Applications/ChatGPT.app";
  const auto chatgpt_tool = make_bundle(chatgpt, "com.openai.chatgpt", "1.02.3.4", "nonsense", false);
  // Has a working tool but a foreign identifier, so it shows that the identifier decides and not
  // the presence of a tool.
  make_bundle(dir / "elsewhere/Other.app", "com.example.other", "1.0.0", "codex-cli 1.0.0\\n");
  // The reverse case: the right identifier but no tool inside, so there is nothing to report.
  make_bundle(dir / "elsewhere/NoTool.app", "com.openai.codex", "1.0.0", std::nullopt);
  write_file(dir / "elsewhere/Broken.app/Contents/Info.plist", "{not json");
  // The version is the second word of the answer. A pre-release suffix is kept, words after it are
  // ignored, and an app version may have four parts.
  make_bundle(dir / "elsewhere/Spotlit.app", "com.openai.codex", "2.0.0.1", "codex 0.45.0-beta.1 extra\\n");
  // Spotlight lists the /Applications bundle again (spelled differently), other bundles, and lines
  // that are not bundle paths.
  spotlight(dir.path().string() + "/elsewhere/Other.app\\n" + dir.path().string() + "//Applications/./Codex.app\\r\\n" +
            "relative/Codex.app\\n" + dir.path().string() + "/elsewhere/NoTool.app\\n" + dir.path().string() +
            "/elsewhere/Broken.app\\n" + dir.path().string() + "/elsewhere/Codex.app.zip\\n" + dir.path().string() +
            "/elsewhere/Spotlit.app");
  // A PATH entry pointing into the app is not a command-line tool of its own.
  ScopedEnv path_env("PATH", codex_tool.parent_path().string());

  const auto found = detect_with_runtimes(places);
  // The expected paths are built as strings because detection keeps Spotlight's spelling, and the
  // ids are hashes of that spelling. The carriage return after the Codex line must not end up in
  // the path.
  const auto spotlit_tool = dir.path().string() + "/elsewhere/Spotlit.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex";
  const auto codex_seen = dir.path().string() + "//Applications/./Codex.app/Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex";
  // Spotlight's bundles come first in the order it lists them, then those from the app folders.
  // Codex therefore leads with the "//Applications/./" spelling, and its second sighting in the
  // app folder adds nothing.
  EXPECT_EQ(found.installations, (std::vector<Installation>{
                                     {desktop_id(codex_seen), "desktop", "0.47.0", "26.415.2"},
                                     {desktop_id(spotlit_tool), "desktop", "0.45.0-beta.1", "2.0.0.1"},
                                     {desktop_id(chatgpt_tool), "desktop", std::nullopt, std::nullopt},
                                 }));
  // ChatGPT is missing here because its tool gave no version.
  EXPECT_EQ(found.runtimes, (std::vector<fs::path>{codex_seen, spotlit_tool}));
  EXPECT_EQ(runs_of(codex_tool.parent_path()), 1u);
  // The relative path and the .zip name are turned away before plutil is started, so they leave no
  // line in this log.
  const auto plutil_runs = read_file(dir / "plutil-runs");
  EXPECT_EQ(std::count(plutil_runs.begin(), plutil_runs.end(), '\n'), 6) << plutil_runs;  // Other, Codex, NoTool, Broken, Spotlit, ChatGPT
  EXPECT_EQ(plutil_runs.find("Codex.app.zip"), std::string::npos);
}

TEST_F(Detection, DesktopIdsFollowTheToolPathAndTheCommandLineToolComesFirst) {
  const auto first = make_bundle(dir / "Applications/Codex.app", "com.openai.codex", "1.0.0", "codex-cli 0.40.0\\n");
  // Same identifier and versions as the first bundle, so only the path can tell the two ids apart.
  const auto second = make_bundle(dir / "home/Applications/Codex.app", "com.openai.codex", "1.0.0", "codex-cli 0.40.0\\n");
  make_tool(dir / "usr-local/bin/codex", "codex 0.39.0\\n");
  const auto found = detect_with_runtimes(places);
  ASSERT_EQ(found.installations.size(), 3u);
  EXPECT_EQ(found.installations[0], (Installation{"cli", "cli", "0.39.0", std::nullopt}));
  EXPECT_EQ(found.installations[1].id, desktop_id(first));
  EXPECT_EQ(found.installations[2].id, desktop_id(second));
  EXPECT_NE(found.installations[1].id, found.installations[2].id);
  EXPECT_EQ(detect_with_runtimes(places).installations, found.installations);  // stable
  EXPECT_EQ(found.runtimes, (std::vector<fs::path>{dir / "usr-local/bin/codex", first, second}));
  // desktop_id uses the same hash function as the code under test, so a wrong hash would pass
  // unseen above. This known SHA-256 result for "abc" pins it.
  EXPECT_EQ(text::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Bounds the work when Spotlight returns a long list: 25 good bundles go in and 20 come out.
TEST_F(Detection, ExaminesAtMostTwentyBundles) {
  std::string lines;
  for (int i = 0; i < 25; ++i) {
    const auto bundle = dir / "many" / (std::to_string(i) + ".app");
    make_bundle(bundle, "com.openai.codex", "1.0." + std::to_string(i), "codex-cli 0.1.0\\n");
    lines += bundle.string() + "\\n";
  }
  spotlight(lines);
  const auto found = detect_with_runtimes(places);
  ASSERT_EQ(found.installations.size(), 20u);
  // The first twenty are kept, numbers 0 to 19, so the last one has app version 1.0.19.
  EXPECT_EQ(found.installations.back().app_version, "1.0.19");
}

TEST_F(Detection, LoginRuntimeIsTheFirstWhoseHelpMentionsLoginAndStatus) {
  // This tool answers with a version and comes first, but its help names login without status, so
  // it is passed over both times below.
  make_tool(dir / "usr-local/bin/codex", "codex-cli 0.46.0\\n", "Usage: codex login\\n");
  const auto app_tool = make_bundle(dir / "Applications/Codex.app", "com.openai.codex", "1.0.0", "codex-cli 0.47.0\\n");
  EXPECT_EQ(login_runtime(places), std::nullopt);  // the app's tool prints no help
  // Rewrites the program at the same path, now with help that holds both words, so the search
  // moves past the first tool to this one.
  make_tool(app_tool, "codex-cli 0.47.0\\n", "Usage: codex login [status]\\n");
  EXPECT_EQ(login_runtime(places), app_tool);
}

TEST_F(Detection, CancelStopsTheRunningProbeAndEverythingAfterIt) {
  // The pid file tells the test that the program has started. With exec, sleep takes over the
  // shell's own process, so stopping that one process leaves no child behind for TearDown to find.
  write_script(dir / "programs/mdfind", "echo $$ > \"" + (dir / "mdfind-pid").string() + "\"; exec /bin/sleep 60");
  make_tool(dir / "usr-local/bin/codex", "codex-cli 0.46.0\\n");
  CancelToken token;
  // Starts with one entry so that an empty result proves the call replaced it. The versions::
  // prefix is needed because a bare Detection means the fixture here.
  versions::Detection found{{Installation{}}, {}};
  std::thread run([&] { found = detect_with_runtimes(places, &token); });
  while (!fs::exists(dir / "mdfind-pid")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Reached once the pid file exists, so the cancel hits a running program and not a call that has
  // yet to begin.
  token.cancel();
  // The thread writes found, so it must have ended before found is read.
  run.join();
  EXPECT_TRUE(found.installations.empty());
  // The tool would have answered if asked; no run shows that the cancel ended the whole detection
  // and not just the Spotlight step.
  EXPECT_EQ(runs_of(dir / "usr-local/bin"), 0u);
}

// ---- the ChatGPT app as Linux registers it ----

class DesktopDetection : public Detection {
 protected:
  // The base setup comes first because it fills places; the lines after it replace its app
  // registry. Neither package program exists until a test writes it.
  void SetUp() override {
    Detection::SetUp();
    places.apps = {platform::AppRegistry::desktop_entries, root};
    places.programs.dpkg_query = dir / "programs/dpkg-query";
    places.programs.rpm = dir / "programs/rpm";
  }
  // The path of an in-app tool as detection reports it (links resolved).
  static fs::path real(const fs::path& tool) { return fs::canonical(tool); }

  const fs::path root = dir / "system";
  // Without values, the XDG defaults apply, so user entries are looked up under .local/share in
  // the fake HOME and not in a folder named by the developer's session.
  ScopedEnv data_home{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv data_dirs{"XDG_DATA_DIRS", std::nullopt};
};

TEST_F(DesktopDetection, TheDebPackageWithItsToolsVersionAndThePackagesVersion) {
  const fs::path tool = testing::chatgpt_package(root, "usr/lib", "0.160.0");
  // Replaces the package's tool with one that logs its runs and prints login help; both are needed
  // below.
  make_tool(tool, "codex-cli 0.160.0\\n", "Usage: codex login [status]\\n");
  // The epoch "1:" and the revision "-1" have to be dropped, which leaves 26.1217.40110 as the app
  // version.
  testing::package_database(places.programs.dpkg_query, "1:26.1217.40110-1");
  make_tool(dir / "bin/codex", "codex-cli 0.150.0\\n");
  // The launcher's folder and the in-app tool's own folder are on PATH: the entry leads to the same tree
  // (one installation), and the in-app tool is no command-line tool of its own.
  ScopedEnv path_env("PATH", (tool.parent_path()).string() + ":" + (root / "usr/bin").string() + ":" + (dir / "bin").string());
  const auto found = detect_with_runtimes(places);
  EXPECT_EQ(found.installations, (std::vector<Installation>{{"cli", "cli", "0.150.0", std::nullopt},
                                                            {desktop_id(real(tool)), "desktop", "0.160.0", "26.1217.40110"}}));
  EXPECT_EQ(found.runtimes, (std::vector<fs::path>{dir / "bin/codex", real(tool)}));
  // The tool's folder is on PATH and the app's entry leads to it as well, yet it is run once.
  EXPECT_EQ(runs_of(tool.parent_path()), 1u);
  // With the command-line tool gone, the app's own tool is the one left to log in with.
  fs::remove(dir / "bin/codex");
  EXPECT_EQ(login_runtime(places), real(tool));
}

TEST_F(DesktopDetection, TheAppVersionFromDpkgElseRpmElseNone) {
  struct Database {
    std::optional<std::string> answer;  // none: the program is missing
    int code = 0;
  };
  // dpkg is asked first, and rpm follows when dpkg is missing, exits with an error or gives
  // something that is no app version. "2:26.1217.40110-3" becomes 26.1217.40110, while "26.1217"
  // has too few parts and "26.1217~rc1" is refused too. When both fail, the app is still reported,
  // without an app version.
  const struct {
    const char* name;
    Database dpkg, rpm;
    std::optional<std::string> app_version;
  } cases[] = {
      {"dpkg's version without its epoch and revision", {"2:26.1217.40110-3"}, {"9.9.9"}, "26.1217.40110"},
      {"rpm's when dpkg does not know the package", {"", 1}, {"26.1217.40110"}, "26.1217.40110"},
      {"rpm's when there is no dpkg", {std::nullopt}, {"26.1217.40110"}, "26.1217.40110"},
      {"rpm's when dpkg's answer is no app version", {"26.1217~rc1"}, {"26.1217.40110"}, "26.1217.40110"},
      {"none when rpm does not know it either", {"junk"}, {"package chatgpt is not installed\\n", 1}, std::nullopt},
      {"none when rpm's answer is no app version", {std::nullopt}, {"26.1217"}, std::nullopt},
      {"none without package databases", {std::nullopt}, {std::nullopt}, std::nullopt},
  };
  const fs::path tool = testing::chatgpt_package(root, "usr/lib64", "0.160.0");
  for (const auto& c : cases) {
    // Clears the programs of the previous case; a leftover dpkg-query would otherwise answer in a
    // case that needs it missing.
    fs::remove_all(dir / "programs");
    if (c.dpkg.answer) testing::package_database(places.programs.dpkg_query, *c.dpkg.answer, c.dpkg.code);
    if (c.rpm.answer) testing::package_database(places.programs.rpm, *c.rpm.answer, c.rpm.code);
    EXPECT_EQ(detect_with_runtimes(places).installations,
              (std::vector<Installation>{{desktop_id(real(tool)), "desktop", "0.160.0", c.app_version}}))
        << c.name;
  }
}

TEST_F(DesktopDetection, ACopyOfItsOwnHasNoPackageVersionAndNearMissesAreNoApps) {
  const fs::path own = dir / "opt/ChatGPT";
  write_script(own / "ChatGPT", "exit 0");
  const fs::path tool = make_tool(own / "resources/codex", "codex 0.158.0\\n");
  // The " %U" is the desktop entry's placeholder for links and no part of the program's path. The
  // tool is found in resources beside the launcher.
  testing::write_entry(dir / "home/.local/share", "chatgpt", testing::app_entry((own / "ChatGPT").string() + " %U"));
  // Would give a valid version if asked. The log file shows whether it was, since a copy outside
  // the package tree must not get the package's version.
  write_script(places.programs.dpkg_query, "echo run >> \"" + (dir / "dpkg-runs").string() + "\"; printf 26.1.1");
  // Near misses: an empty tree, a tree whose tool is a folder, another app's entry with its own tool.
  fs::create_directories(root / "usr/lib/chatgpt");
  // The name fits but it is a folder, so existence alone does not make it a tool.
  fs::create_directories(root / "usr/lib64/chatgpt/resources/codex");
  write_script(root / "usr/lib64/chatgpt/chatgpt", "exit 0");
  write_script(dir / "other/app", "exit 0");
  make_tool(dir / "other/resources/codex", "codex 1.0.0\\n");
  testing::write_entry(root / "usr/share", "com.example.chatgpt-helper", testing::app_entry((dir / "other/app").string()));

  EXPECT_EQ(detect_with_runtimes(places).installations,
            (std::vector<Installation>{{desktop_id(real(tool)), "desktop", "0.158.0", std::nullopt}}));
  EXPECT_FALSE(fs::exists(dir / "dpkg-runs"));
  EXPECT_EQ(runs_of(dir / "other/resources"), 0u);
}

// ---- selection, client version, template request ----

TEST(Selection, PicksInstallations) {
  const std::vector<Installation> found{{"cli", "cli", "0.46.0", std::nullopt},
                                        {"desktop:ab", "desktop", std::nullopt, "1.2.3"}};
  // Auto returns the whole list, while Installed needs an exact id, so "desktop:AB" does not match
  // "desktop:ab". A manual choice always gets the id "manual", an empty app version counts as
  // none, and a cli choice may not carry one. Versions need three parts without a leading "v", and
  // "1.02.3" fails for its leading zero. An unknown kind gets the desktop message.
  const struct {
    Selection selection;
    Result<std::vector<Installation>> expected;
  } cases[] = {
      {Auto{}, found},
      {Installed{"desktop:ab"}, std::vector<Installation>{found[1]}},
      {Installed{"desktop:AB"}, fail("请选择有效的已安装版本。")},
      {Manual{"cli", "0.46.0", std::nullopt}, std::vector<Installation>{{"manual", "cli", "0.46.0", std::nullopt}}},
      {Manual{"cli", "0.46.0", ""}, std::vector<Installation>{{"manual", "cli", "0.46.0", std::nullopt}}},
      {Manual{"cli", "0.46.0", "1.2.3"}, fail("请输入有效的 Codex CLI 版本。")},
      {Manual{"cli", "v0.46.0", std::nullopt}, fail("请输入有效的 Codex CLI 版本。")},
      {Manual{"desktop", "0.46.0", "1.2.3.4"}, std::vector<Installation>{{"manual", "desktop", "0.46.0", "1.2.3.4"}}},
      {Manual{"desktop", "0.46.0", ""}, std::vector<Installation>{{"manual", "desktop", "0.46.0", std::nullopt}}},
      {Manual{"desktop", "0.46.0", "1.02.3"}, fail("请输入有效的内核版本及应用版本。")},
      {Manual{"desktop", "0.46", std::nullopt}, fail("请输入有效的内核版本及应用版本。")},
      {Manual{"claude", "0.46.0", std::nullopt}, fail("请输入有效的内核版本及应用版本。")},
  };
  for (const auto& c : cases) EXPECT_EQ(select(found, c.selection), c.expected) << json::dump(to_json(c.selection));
  // Auto over nothing found is a success with an empty list, unlike an unknown id, which is an
  // error.
  EXPECT_EQ(select({}, Auto{}), std::vector<Installation>{});
}

TEST(Selection, ReadsAndWritesTheTaggedForm) {
  // Reading checks form, not meaning: kind "x" and version "y" are accepted here and left for
  // select to refuse. Extra fields are ignored for auto but refused for the other modes, and a
  // missing appVersion equals null. In the array form the first element is the mode and the rest
  // are fields by position, so ["installed"] has length 0 where 1 is needed.
  const struct {
    const char* text;
    Result<Selection> expected;
  } cases[] = {
      {R"({"mode":"auto"})", Auto{}},
      {R"({"mode":"auto","id":5})", Auto{}},
      {R"({"id":"cli","mode":"installed"})", Installed{"cli"}},
      {R"({"mode":"manual","kind":"desktop","runtimeVersion":"0.1.0","appVersion":null})",
       Manual{"desktop", "0.1.0", std::nullopt}},
      {R"({"mode":"manual","kind":"x","runtimeVersion":"y"})", Manual{"x", "y", std::nullopt}},
      {R"({"mode":"manual","kind":"cli","runtimeVersion":"1","appVersion":"2"})", Manual{"cli", "1", "2"}},
      {R"({})", fail("missing field `mode`")},
      {R"({"mode":"other"})", fail("unknown variant `other`, expected one of `auto`, `installed`, `manual`")},
      {R"({"mode":1})", fail("invalid type: integer `1`, expected variant identifier")},
      {R"({"mode":"installed"})", fail("missing field `id`")},
      {R"({"mode":"installed","id":"cli","extra":1})", fail("unknown field `extra`, expected `id`")},
      {R"({"mode":"installed","id":null})", fail("invalid type: null, expected a string")},
      {R"({"mode":"manual","kind":"cli"})", fail("missing field `runtimeVersion`")},
      {R"({"mode":"manual","runtimeVersion":"1"})", fail("missing field `kind`")},
      {R"({"mode":"manual","kind":"cli","runtimeVersion":"1","id":"x"})",
       fail("unknown field `id`, expected one of `kind`, `runtimeVersion`, `appVersion`")},
      {R"({"mode":"manual","kind":true,"runtimeVersion":"1"})", fail("invalid type: boolean `true`, expected a string")},
      {R"({"mode":"manual","kind":"cli","runtimeVersion":"1","appVersion":1.5})",
       fail("invalid type: floating point `1.5`, expected a string")},
      {R"("auto")", fail("invalid type: string \"auto\", expected internally tagged enum Selection")},
      {R"(null)", fail("invalid type: null, expected internally tagged enum Selection")},
      {R"(["installed"])", fail("invalid length 0, expected struct variant Selection::Installed with 1 element")},
      {R"(["installed","cli"])", Installed{"cli"}},
  };
  // The parse result is used unchecked, so a new case must be valid JSON even when it is no valid
  // selection.
  for (const auto& c : cases) EXPECT_EQ(selection_from_json(*json::parse(c.text)), c.expected) << c.text;

  for (const Selection& selection : {Selection{Auto{}}, Selection{Installed{"cli"}},
                                     Selection{Manual{"desktop", "0.1.0", "1.2.3"}}, Selection{Manual{"cli", "0.1.0", {}}}}) {
    EXPECT_EQ(selection_from_json(to_json(selection)), selection);
  }
  // The two writers differ on purpose-relevant detail: a manual selection writes a missing app
  // version as null, while an installation leaves that field out and keeps only a null
  // runtimeVersion.
  EXPECT_EQ(json::dump(to_json(Manual{"cli", "0.1.0", {}})),
            R"({"mode":"manual","kind":"cli","runtimeVersion":"0.1.0","appVersion":null})");
  EXPECT_EQ(json::dump(to_json(Installation{"cli", "cli", std::nullopt, std::nullopt})),
            R"({"id":"cli","kind":"cli","runtimeVersion":null})");
}

TEST(Selection, ClientVersionPrefersTheCommandLineTool) {
  const Installation desktop{"desktop:a", "desktop", "0.40.0", "1.0.0"};
  const Installation bare_cli{"cli", "cli", std::nullopt, std::nullopt};
  // The command-line tool is preferred only if it has a version. Here it has none, so the desktop
  // tool's 0.40.0 is used.
  EXPECT_EQ(client_version({desktop, bare_cli}), "0.40.0");
  EXPECT_EQ(client_version({{"cli", "cli", "0.39.0", std::nullopt}, desktop}), "0.39.0");
  EXPECT_EQ(client_version({bare_cli, {"desktop:b", "desktop", std::nullopt, "1.0.0"}}), std::nullopt);
  EXPECT_EQ(client_version({}), std::nullopt);
}

TEST(Selection, RequestTargetsAreSortedAndUnique) {
  // Five installations become three targets. Ids are not part of a target, so desktop a and b
  // merge; the cli's 9.9.9 is dropped, which makes it equal to the manual one. The last has no
  // versions and keeps a null runtimeVersion without an appVersion.
  const auto body = request({
      {"desktop:a", "desktop", "0.40.0", "1.0.0"},
      {"desktop:b", "desktop", "0.40.0", "1.0.0"},
      {"cli", "cli", "0.39.0", "9.9.9"},  // an app version only counts for desktop targets
      {"manual", "cli", "0.39.0", std::nullopt},
      {"desktop:c", "desktop", std::nullopt, std::nullopt},
  });
  EXPECT_EQ(json::dump(body),
            R"({"clientVersion":"0.2.4","targets":[{"kind":"cli","runtimeVersion":"0.39.0"},)"
            R"({"kind":"desktop","runtimeVersion":"0.40.0","appVersion":"1.0.0"},)"
            R"({"kind":"desktop","runtimeVersion":null}]})");
  // The same clientVersion appears without any installation, so it does not come from the list. No
  // installations still give a valid body with an empty array.
  EXPECT_EQ(json::dump(request({})), R"({"clientVersion":"0.2.4","targets":[]})");
}

}  // namespace
}  // namespace velkaris::versions
