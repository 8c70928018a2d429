/*
 * Runs the configuration's file routines (reading, digests, private folders, atomic replacement,
 * the unchanged check and the write lock) on real entries in temporary folders, and compares the
 * results with exact messages, modes and bytes. Most tests walk a table of cases with a fresh
 * folder for each. The atomic write also calls a hook with a step's name before taking that step;
 * the hook can refuse the step or record what the folder holds at that moment. Hooks and their
 * settings are globals shared by the tests, so a test that changes them has to put them back.
 * Forked children test a file size limit and a competing process, and report by exit status.
 */
#include "config/files.hpp"
#include "base/messages.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/write_lock.hpp"
#include "support/support.hpp"

namespace velkaris::config {
namespace {

using testing::TempDir;
using testing::mode_of;
using testing::read_file;
using testing::write_file;

// These texts are compared word for word with what the routines return, so rewording a message
// means changing it here as well.
constexpr std::string_view not_regular = "配置必须是普通文件，不支持符号链接。";
constexpr std::string_view hard_linked = "不支持硬链接配置文件。";
constexpr std::string_view too_large = "配置文件超过 2 MB，请手动检查。";
constexpr std::string_view no_temp = "无法创建临时配置文件。";
constexpr std::string_view rename_failed = "无法原子写入配置文件，已保留原文件。";

// Looks at the names directly in the folder and not below it, so the folder passed must be the one
// that holds the target.
bool has_temp_file(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(".velkaris-")) return true;
  }
  return false;
}

ino_t inode_of(const fs::path& path) {
  // ASSERT cannot be used in a function that returns a value. If lstat fails, the test is marked
  // failed and the zeroed struct gives inode 0.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_ino;
}

// Outcome of a read: bytes (by size, they can be large), absent, or a message.
struct ReadCase {
  const char* name;
  std::function<void(const fs::path&)> prepare;  // makes the entries in a fresh folder
  // Counts only when message is empty: nullopt then means the file is absent, while 0 means it
  // exists and is empty.
  std::optional<std::size_t> size;               // expected content size
  std::string_view message;                      // expected message when not empty
  const char* path = "config";                   // read below that folder
};

TEST(FilesRead, Outcomes) {
  // Exactly max_file_size bytes, the largest size accepted. The cases with "y" appended are one
  // byte over.
  const std::string limit(max_file_size, 'x');
  // The inner lambda holds its own copy of the bytes, because it runs long after this call has
  // returned.
  const auto file = [](std::string bytes) {
    return [bytes](const fs::path& d) { write_file(d / "config", bytes); };
  };
  // The file is made first and then given a second name, which raises its link count to 2.
  const auto linked = [](auto make_other) {
    return [make_other](const fs::path& d) {
      make_other(d);
      fs::create_hard_link(d / "config", d / "other");
    };
  };
  // make_real receives the path the link points to. When it creates nothing, the link dangles, and
  // that must be refused as a link and not reported as absent.
  const auto link_to = [](auto make_real) {
    return [make_real](const fs::path& d) {
      make_real(d / "real");
      fs::create_symlink(d / "real", d / "config");
    };
  };
  // Some cases fix the order of the checks: a file that is both hard linked and too large is
  // reported as hard linked. The FIFO case also has to return at all, since a plain blocking open
  // for reading would wait for a writer. A path below a regular file is an error, not an absent
  // file.
  const ReadCase cases[] = {
      {"absent", [](const fs::path&) {}, std::nullopt, ""},
      {"empty", file(""), 0, ""},
      {"exactly the limit", file(limit), max_file_size, ""},
      {"one byte more", file(limit + "y"), std::nullopt, too_large},
      {"link to a file", link_to([](const fs::path& p) { write_file(p, "a = 1\n"); }), std::nullopt, not_regular},
      {"link to a directory", link_to([](const fs::path& p) { fs::create_directory(p); }), std::nullopt, not_regular},
      {"dangling link", link_to([](const fs::path&) {}), std::nullopt, not_regular},
      {"directory", [](const fs::path& d) { fs::create_directory(d / "config"); }, std::nullopt, not_regular},
      {"FIFO without a writer", [](const fs::path& d) { ::mkfifo((d / "config").c_str(), 0600); }, std::nullopt,
       not_regular},
      {"hard link", linked(file("a = 1\n")), std::nullopt, hard_linked},
      {"hard link and too large", linked(file(limit + "y")), std::nullopt, hard_linked},
      {"parent is a regular file", file("x"), std::nullopt, messages::io_error, "config/inner"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.prepare(dir.path());
    auto result = read(dir / c.path);
    if (!c.message.empty()) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.message) << c.name;
      continue;
    }
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    // The result has two layers: the outer one tells success from a message, the inner one a
    // present file from an absent one.
    ASSERT_EQ(result->has_value(), c.size.has_value()) << c.name;
    if (c.size) {
      EXPECT_EQ((*result)->size(), *c.size) << c.name;
    }
  }
}

TEST(FilesRead, ReturnsTheBytesUnchanged) {
  TempDir dir;
  // The length is given because the text holds a zero byte, where a plain C string would end: 5
  // bytes up to the quote, 0xff, a quote, CR, LF, the zero and "tail" make 14. 0xff is not valid
  // UTF-8, so reading must not judge the encoding.
  const std::string bytes("a = \"\xff\"\r\n\0tail", 14);
  write_file(dir / "config", bytes);
  auto result = read(dir / "config");
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(**result, bytes);
}

// The values are fixed, so a change in what is hashed shows here. Absent and empty need different
// digests, or a file created empty after it was found missing would pass as unchanged.
TEST(FilesDigest, AbsentEmptyAndContentDiffer) {
  EXPECT_EQ(digest(Content{}), "ffa63583dfa6706b87d284b86b0d693a161e4840aad2c5cf6b5d27c3b9621f7d");
  EXPECT_EQ(digest(Content{""}), "430473329df5ca205e93d09d202c021d973044142fe20fc4abf555135c405c44");
  EXPECT_EQ(digest("abc"), "20fc5ed3869fceba2b82a6da7e3920b35adc5a61ad5068d4735ae45ae2876c4c");
  EXPECT_EQ(digest(Content{"abc"}), digest(std::string("abc")));
}

TEST(FilesPrivateDir, CreatesAndRestricts) {
  TempDir dir;
  // Missing parents are created on the way. The mode is checked for the last folder alone.
  ASSERT_TRUE(private_dir(dir / "a" / "b" / "data"));
  EXPECT_EQ(mode_of(dir / "a" / "b" / "data"), 0700u);

  fs::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0755);
  // A folder that already exists with a wider mode is accepted and tightened, from 0755 to 0700.
  ASSERT_TRUE(private_dir(dir / "open"));
  EXPECT_EQ(mode_of(dir / "open"), 0700u);
}

TEST(FilesPrivateDir, Refusals) {
  TempDir dir;
  fs::create_directory(dir / "real");
  ::chmod((dir / "real").c_str(), 0755);
  fs::create_directory_symlink(dir / "real", dir / "link");
  write_file(dir / "file", "x");
  // With a trailing slash the system resolves the link before looking, so a check of the path as
  // given would see an ordinary folder. It must be refused just like the form without the slash.
  const std::pair<fs::path, std::string_view> cases[] = {
      {dir / "link", "数据目录必须是普通目录。"},
      {dir / "link/", "数据目录必须是普通目录。"},
      {dir / "file", messages::io_error},
      {dir / "file" / "data", messages::io_error},
  };
  for (const auto& [path, message] : cases) {
    auto result = private_dir(path);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error(), message) << path;
  }
  // The refused link points here, so an unchanged mode shows that nothing was restricted through
  // it.
  EXPECT_EQ(mode_of(dir / "real"), 0755u);
}

TEST(FilesAtomicWrite, NewTargetGetsTheMaskedMode) {
  TempDir dir;
  // The set-user-ID bit is dropped and the permission bits are kept: 04640 becomes 0640.
  ASSERT_TRUE(atomic_write(dir / "config.toml", "model = \"x\"\n", 04640));
  EXPECT_EQ(read_file(dir / "config.toml"), "model = \"x\"\n");
  EXPECT_EQ(mode_of(dir / "config.toml"), 0640u);
  EXPECT_FALSE(has_temp_file(dir.path()));
}

TEST(FilesAtomicWrite, ReplacesTheFileNotItsContent) {
  TempDir dir;
  write_file(dir / "config.toml", "old", 0644);
  // The second name keeps the old file reachable after the replacement. It also keeps the old
  // inode in use, so its number cannot be given to the new file and the comparison below is
  // reliable.
  fs::create_hard_link(dir / "config.toml", dir / "other");
  const ino_t before = inode_of(dir / "config.toml");
  ASSERT_TRUE(atomic_write(dir / "config.toml", "new", 0600));
  EXPECT_EQ(read_file(dir / "config.toml"), "new");
  EXPECT_EQ(mode_of(dir / "config.toml"), 0600u);
  EXPECT_NE(inode_of(dir / "config.toml"), before);
  // Writing into the existing file would have changed this name too.
  EXPECT_EQ(read_file(dir / "other"), "old");
  EXPECT_EQ(fs::hard_link_count(dir / "config.toml"), 1u);
}

TEST(FilesAtomicWrite, RelativeTargetIsInTheCurrentDirectory) {
  TempDir dir;
  const fs::path before = fs::current_path();
  // The current directory belongs to the whole process. It is put back before the first assertion,
  // because a failed ASSERT leaves the test at once.
  fs::current_path(dir.path());
  auto result = atomic_write("config.toml", "x", 0600);
  fs::current_path(before);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(dir / "config.toml"), "x");
}

TEST(FilesAtomicWrite, TakenNamesAreSkipped) {
  TempDir dir;
  // Zero bytes always give the same name; after three collisions the system's source takes over.
  const platform::Random zeros{[](std::span<std::byte> out) { std::fill(out.begin(), out.end(), std::byte{0}); }};
  // The name that zero bytes lead to, taken in advance by a file that must survive. It is new, so
  // the removal of stale temporaries leaves it alone as well.
  write_file(dir / ".velkaris-AAAAAA", "someone else's");
  ASSERT_TRUE(atomic_write(dir / "config.toml", "x", 0600, zeros));
  EXPECT_EQ(read_file(dir / "config.toml"), "x");
  EXPECT_EQ(read_file(dir / ".velkaris-AAAAAA"), "someone else's");
}

TEST(FilesAtomicWrite, RealFailuresLeaveTheTargetAndNoTemporaryFile) {
  struct Case {
    const char* name;
    std::function<fs::path(const TempDir&)> prepare;  // returns the target
    std::string_view message;
  };
  // An empty path and the root have no file name to write to and get a message of their own. With
  // a missing or unusable parent the temporary cannot be made. A non-empty directory as the target
  // lets the write get as far as the rename, so there a finished temporary has to be cleaned up.
  const Case cases[] = {
      {"empty path", [](const TempDir&) { return fs::path(); }, "配置路径无效。"},
      {"root", [](const TempDir&) { return fs::path("/"); }, "配置路径无效。"},
      {"missing parent", [](const TempDir& t) { return t / "missing" / "config.toml"; }, no_temp},
      {"parent is a regular file",
       [](const TempDir& t) {
         write_file(t / "file", "x");
         return t / "file" / "config.toml";
       },
       no_temp},
      {"target is a non-empty directory",
       [](const TempDir& t) {
         write_file(t / "config.toml" / "inside", "kept");
         return t / "config.toml";
       },
       rename_failed},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path target = c.prepare(dir);
    auto result = atomic_write(target, "new", 0600);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.message) << c.name;
    EXPECT_FALSE(has_temp_file(dir.path())) << c.name;
  }
  // The folders of the loop are gone by now, so the directory case runs once more to see that its
  // content is untouched.
  TempDir dir;
  write_file(dir / "config.toml" / "inside", "kept");
  ASSERT_FALSE(atomic_write(dir / "config.toml", "new", 0600));
  EXPECT_EQ(read_file(dir / "config.toml" / "inside"), "kept");
}

TEST(FilesAtomicWrite, WriteFailureUnderAFileSizeLimit) {
  TempDir dir;
  write_file(dir / "config.toml", "old");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The limit and the ignored signal last for the life of a process, so they are set in a child.
  // It ends with _exit, which runs no destructors and so leaves the folder for the parent to
  // examine.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // 65536 bytes cannot fit under 4096, so the write fails part way. SIGXFSZ is ignored because
    // its default action would kill the child before the error could be returned.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto result = atomic_write(dir / "config.toml", std::string(65536, 'x'), 0600);
    // A failed expectation in the child would not reach the parent's test, so the outcome travels
    // as the exit status.
    const bool right = !result && result.error() == messages::io_error;
    ::_exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Tells a child that ended by itself from one killed by a signal, whose exit status would mean
  // nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(dir / "config.toml"), "old");
  EXPECT_FALSE(has_temp_file(dir.path()));
}

// Read by the hook below, which captures nothing, and set anew before each write.
std::string_view refused_step;

TEST(FilesAtomicWrite, RefusedStepsThroughTheHook) {
  struct Case {
    std::string_view step;
    std::optional<std::string_view> message;  // nullopt: the write still succeeds
  };
  // Two refusals are tolerated. Without an unnamed file the write falls back to a named one, and
  // "sync-dir" comes after the rename, when the new content is already in place. The others end
  // the write with the old content kept.
  const Case cases[] = {
      {"create", no_temp},       {"unnamed", std::nullopt},  {"chmod", messages::io_error},
      {"write", messages::io_error}, {"sync", messages::io_error}, {"link", no_temp},
      {"rename", rename_failed}, {"sync-dir", std::nullopt},
  };
  set_write_hook_for_testing([](std::string_view step) { return step != refused_step; });
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "config.toml", "old");
    refused_step = c.step;
    auto result = atomic_write(dir / "config.toml", "new", 0600);
    EXPECT_EQ(result.has_value(), !c.message) << c.step;
    if (c.message && !result) {
      EXPECT_EQ(result.error(), *c.message) << c.step;
    }
    EXPECT_EQ(read_file(dir / "config.toml"), c.message ? "old" : "new") << c.step;
    EXPECT_FALSE(has_temp_file(dir.path())) << c.step;
  }
  // The hook outlives the test and would go on refusing the last step in later ones. The loop uses
  // EXPECT and not ASSERT, so a failed case still gets here.
  set_write_hook_for_testing(nullptr);
}

// The entries of a folder, by name.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  // A set, because a directory is listed in no particular order.
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// What the folder of the write under watch held at each step: the temporaries' names and modes.
struct Seen {
  std::string step;
  std::vector<mode_t> temporaries;
};
// Set before the hook is installed, as watch reads the folder and the permission from here and
// appends to seen.
fs::path watched;
bool unnamed_allowed = true;
std::vector<Seen> seen;
// Runs before the named step, so an entry shows what the earlier steps left behind. A refused
// "unnamed" is recorded too, since the answer comes after the recording.
bool watch(std::string_view step) {
  Seen now{std::string(step), {}};
  for (const auto& entry : fs::directory_iterator(watched)) {
    if (entry.path().filename().string().starts_with(".velkaris-")) now.temporaries.push_back(mode_of(entry.path()));
  }
  seen.push_back(std::move(now));
  return unnamed_allowed || step != "unnamed";
}

TEST(FilesAtomicWrite, TheTemporaryHasANameOnlyBeforeTheRename) {
  struct Case {
    const char* name;
    bool unnamed;
    std::vector<std::pair<std::string, std::size_t>> steps;  // each step and the temporaries seen before it
  };
  // An unnamed file has no entry in the folder until "link" gives it one, so a temporary is
  // counted only before "rename". In the named form it is visible from "chmod" on and there is no
  // "link" step, which makes 7 steps instead of 8.
  const Case cases[] = {
      {"unnamed file",
       true,
       {{"create", 0}, {"unnamed", 0}, {"chmod", 0}, {"write", 0}, {"sync", 0}, {"link", 0}, {"rename", 1},
        {"sync-dir", 0}}},
      {"named form where the file system has no unnamed files",
       false,
       {{"create", 0}, {"unnamed", 0}, {"chmod", 1}, {"write", 1}, {"sync", 1}, {"rename", 1}, {"sync-dir", 0}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "config.toml", "old", 0644);
    watched = dir.path();
    unnamed_allowed = c.unnamed;
    seen.clear();
    set_write_hook_for_testing(watch);
    auto result = atomic_write(dir / "config.toml", "new", 0640);
    // Removed before the first assertion, so a failed case cannot leave the hook installed.
    set_write_hook_for_testing(nullptr);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(read_file(dir / "config.toml"), "new") << c.name;
    EXPECT_EQ(mode_of(dir / "config.toml"), 0640u) << c.name;
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"config.toml"}) << c.name;

    // Has to stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(seen.size(), c.steps.size()) << c.name;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].step, c.steps[i].first) << c.name;
      EXPECT_EQ(seen[i].temporaries.size(), c.steps[i].second) << c.name << ", before " << seen[i].step;
    }
    // The name is given to a file that already has its content's mode.
    const auto& before_rename = seen[seen.size() - 2].temporaries;
    // The last entry is "sync-dir", so the one before it is "rename": index 6 of the 8 steps with
    // an unnamed file, index 5 of the 7 without.
    ASSERT_EQ(before_rename.size(), 1u) << c.name;
    EXPECT_EQ(before_rename[0], 0640u) << c.name;
  }
  unnamed_allowed = true;
}

TEST(FilesAtomicWrite, TheRenameCheckComesLastAndItsRefusalLeavesNothing) {
  // With and without unnamed temporaries: the check sees the new content complete and synced, and the
  // rename follows it at once.
  for (const bool unnamed : {true, false}) {
    TempDir dir;
    const fs::path target = dir / "config.toml";
    write_file(target, "old");
    watched = dir.path();
    seen.clear();
    unnamed_allowed = unnamed;
    set_write_hook_for_testing(watch);
    std::vector<std::string> order;
    // Copies the steps recorded up to the moment the check runs. The write goes on adding to seen
    // afterwards, so the copy marks the place of the check in the sequence.
    const RenameCheck pass = [&]() -> Status {
      order = {};
      for (const Seen& step : seen) order.push_back(step.step);
      return {};
    };
    ASSERT_TRUE(atomic_write(target, "new", 0600, pass));
    const std::vector<std::string> expected =
        unnamed ? std::vector<std::string>{"create", "unnamed", "chmod", "write", "sync", "link"}
                : std::vector<std::string>{"create", "unnamed", "chmod", "write", "sync"};
    EXPECT_EQ(order, expected) << unnamed;
    // The first step after the check: with 6 steps before it, seen[6] must be the rename.
    EXPECT_EQ(seen[order.size()].step, "rename") << unnamed;

    const RenameCheck refuse = [] { return Status(fail(std::string(messages::file_changed))); };
    // The message of the check comes back as it is. The target then still holds "new" from the
    // first write, and the temporary is removed although it already had a name.
    EXPECT_EQ(atomic_write(target, "newer", 0600, refuse).error(), messages::file_changed) << unnamed;
    set_write_hook_for_testing(nullptr);
    EXPECT_EQ(read_file(target), "new") << unnamed;
    EXPECT_FALSE(has_temp_file(dir.path())) << unnamed;
  }
  unnamed_allowed = true;
}

TEST(FilesCheckUnchanged, ComparesTheRevisionOfWhatIsThereNow) {
  TempDir dir;
  const fs::path file = dir / "config.toml";
  // The digest of absent content matches a file that does not exist yet, so a first write can be
  // checked in the same way as a later one.
  EXPECT_TRUE(check_unchanged(file, digest(Content())));
  write_file(file, "a");
  EXPECT_TRUE(check_unchanged(file, digest(Content("a"))));
  EXPECT_EQ(check_unchanged(file, digest(Content())).error(), messages::file_changed);
  fs::create_symlink(file, dir / "link.toml");
  // The digest would match the content behind the link. The refusal by the read comes first and
  // its message is passed on.
  EXPECT_EQ(check_unchanged(dir / "link.toml", digest(Content("a"))).error(), not_regular);
}

TEST(WriteLock, OneWriterPerFileAcrossProcessesAndAWaitThatEnds) {
  TempDir dir;
  const fs::path locks = dir / "data" / "locks";
  const fs::path target = dir / "config.toml";
  // The lock lasts as long as this object holds it, so it stays in scope while the child tries.
  auto held = lock_for_write(locks, target);
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(mode_of(locks), 0700u);

  // Another process waits for the same file, and gives up with the changed-file message.
  const pid_t child = ::fork();
  // The child has its own copy of held. Leaving by _exit skips its destructor, so the release
  // stays with the parent.
  if (child == 0) {
    const auto start = std::chrono::steady_clock::now();
    // The start is taken before the call, so a wait that ends properly measures at least the 200
    // ms asked for. Success or an early return makes the child exit with 1.
    auto waited = lock_for_write(locks, target, std::chrono::milliseconds(200));
    const bool gave_up = !waited && waited.error() == messages::file_changed &&
                         std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(200);
    // Another file is not held up.
    const bool other = lock_for_write(locks, dir / "settings.json", std::chrono::milliseconds(0)).has_value();
    ::_exit(gave_up && other ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Released, it is taken at once, also by this process through another open of the lock file.
  EXPECT_FALSE(lock_for_write(locks, target, std::chrono::milliseconds(0)));
  // Assigning a failure destroys the lock held until now, which releases it in the middle of the
  // test.
  held = fail(std::string("released"));
  // A wait of zero still makes one attempt. The lock taken here is a temporary and ends with the
  // statement.
  EXPECT_TRUE(lock_for_write(locks, target, std::chrono::milliseconds(0)));

  // A lock folder that is a file cannot take lock files.
  write_file(dir / "file", "x");
  EXPECT_EQ(lock_for_write(dir / "file", target).error(), messages::io_error);
}

TEST(FilesAtomicWrite, RemovesOnlyItsOwnStaleTemporaries) {
  // An entry is removed only if its name, kind, age and owner all fit; most cases spoil one of
  // these. The default name fits the pattern: the prefix and then six letters or digits.
  struct Case {
    const char* name;
    std::function<void(const fs::path& entry)> make;
    bool old;
    bool removed;
    const char* entry = ".velkaris-Ab3dE9";
  };
  const auto file = [](const fs::path& p) { write_file(p, "sk-left-behind", 0600); };
  // Giving a file to another user takes root. As root the file goes to user 4242 and must stay;
  // otherwise it remains the test's own file and is removed like any old temporary, hence the
  // expected value !root.
  const bool root = ::geteuid() == 0;
  const Case cases[] = {
      {"old temporary", file, true, true},
      {"old executable temporary", [](const fs::path& p) { write_file(p, "ELF", 0755); }, true, true},
      {"young temporary, perhaps a write in progress", file, false, false},
      {"name too short", file, true, false, ".velkaris-abc"},
      {"name too long", file, true, false, ".velkaris-abcdefg"},
      {"character outside letters and digits", file, true, false, ".velkaris-ab_def"},
      {"without the leading dot", file, true, false, "velkaris-abcdef"},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, true, false},
      {"link to a file elsewhere",
       [](const fs::path& p) { fs::create_symlink(p.parent_path().parent_path() / "elsewhere", p); }, true, false},
      {"another user's file",
       [root](const fs::path& p) {
         write_file(p, "theirs", 0600);
         if (root) {
           EXPECT_EQ(::chown(p.c_str(), 4242, 4242), 0);
         }
       },
       true, !root},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path folder = dir / "folder";
    fs::create_directory(folder);
    // The target of the link case, outside the folder written to. Its content is checked at the
    // end to show that nothing was done through the link.
    write_file(dir / "elsewhere", "kept", 0600);
    const fs::path entry = folder / c.entry;
    c.make(entry);
    if (c.old) {
      // Creating an entry stamps it with the present, so it is aged afterwards, to 61 seconds.
      // AT_SYMLINK_NOFOLLOW ages the link itself; otherwise the file it points to would be aged
      // and the link would stay young.
      const timespec times[2] = {{::time(nullptr) - 61, 0}, {::time(nullptr) - 61, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, entry.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << c.name;
    }
    // A stale one in another folder is not this write's business.
    fs::create_directory(dir / "other");
    write_file(dir / "other" / ".velkaris-Zz9Yy8", "x", 0600);
    // Ten minutes old and with a fitting name, so its folder is the one thing that spares it.
    const timespec old_times[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "other" / ".velkaris-Zz9Yy8").c_str(), old_times, 0), 0);

    ASSERT_TRUE(atomic_write(folder / "config.toml", "new", 0600)) << c.name;
    // symlink_status looks at the entry itself, so a link counts as present whatever has become of
    // its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(entry)), !c.removed) << c.name;
    EXPECT_EQ(read_file(folder / "config.toml"), "new") << c.name;
    EXPECT_EQ(read_file(dir / "elsewhere"), "kept") << c.name;
    EXPECT_TRUE(fs::exists(dir / "other" / ".velkaris-Zz9Yy8")) << c.name;
  }
}

}  // namespace
}  // namespace velkaris::config
