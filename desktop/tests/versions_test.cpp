/*
 * Runs small shell scripts as child processes to pin down how a command's output, exit, deadline
 * and cancellation turn into a result, and then checks how version texts are read from such
 * output. The process tests share a fixture that gives each test its own folder and checks at the
 * end that no process is left. The text tests are plain tables without processes. The scripts use
 * /proc and so need Linux.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/children.hpp"
#include "support/support.hpp"
#include "versions/command.hpp"
#include "versions/version_text.hpp"

namespace velkaris::versions {
namespace {

using testing::shown;
using testing::TempDir;
using testing::write_script;
using namespace std::chrono_literals;

// The leftover check runs in TearDown, before the fixture and its folder are destroyed, so a
// process still running is noticed while its script exists.
class ChildRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::adopt_orphans(); }
  void TearDown() override { testing::expect_no_process_left(); }

  // Every call writes the same file "probe", so a run must have ended before the next script is
  // made.
  std::string script(std::string_view body) { return write_script(dir / "probe", body).string(); }

  TempDir dir;
};

struct Case {
  const char* name;
  const char* body;
  // A plain text stands for success, fail(...) for a refusal; both sides are passed through
  // shown() before they are compared.
  Result<std::string> expected;
};

TEST_F(ChildRun, AnswersTheWholeOutputOfASuccessfulChildOnly) {
  // The cap is 131,072 bytes: exactly that many are answered whole, one more is a failure and not
  // a shortened text. "yes" must end as run_failed, not as a timeout, so crossing the cap has to
  // stop the run by itself. Output printed before a failing exit or a signal is dropped.
  const Case cases[] = {
      {"version line", "printf 'codex-cli 0.46.0\\n'", "codex-cli 0.46.0\n"},
      {"kept unchanged", "printf ' a\\r\\n\\tb '", " a\r\n\tb "},
      {"empty", "exit 0", ""},
      {"exactly the cap", "head -c 131072 /dev/zero | tr '\\000' a", std::string(output_cap, 'a')},
      {"one past the cap", "head -c 131073 /dev/zero | tr '\\000' a", fail(std::string(run_failed))},
      {"megabytes, never ending", "yes", fail(std::string(run_failed))},
      {"exit code 1", "printf 'codex-cli 0.46.0\\n'; exit 1", fail(std::string(run_failed))},
      {"killed by a signal", "printf 'codex 1.0.0\\n'; kill -9 $$", fail(std::string(run_failed))},
      {"invalid UTF-8", "printf 'codex \\377\\n'", fail(std::string(run_failed))},
      {"stdin is empty", "cat; printf done", "done"},
      {"stderr is not read", "echo noise >&2; printf out", "out"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(command(script(c.body), {})), shown(c.expected)) << c.name;
  }
}

TEST_F(ChildRun, PassesArgumentsInOrderAndFindsBareNamesInPath) {
  // printf repeats its format for each argument, so "a b" arriving as one argument shows as "a b|"
  // and not "a|b|".
  write_script(dir / "bin/fake-tool", "printf '%s|' \"$@\"");
  // PATH holds this one folder during the run, which suffices because the script needs nothing but
  // the shell's own printf.
  testing::ScopedEnv path("PATH", (dir / "bin").string());
  EXPECT_EQ(shown(command("fake-tool", {"login", "--help", "a b"})), shown("login|--help|a b|"));
}

TEST_F(ChildRun, FailsWhenTheProgramCannotStart) {
  testing::write_file(dir / "plain", "#!/bin/sh\necho hi\n", 0644);
  // A missing path, a file without the execute bit, a folder and a name not found in PATH all give
  // the same message as a failing run.
  for (const auto& program : {(dir / "missing").string(), (dir / "plain").string(), dir.path().string(),
                              std::string("velkaris-no-such-program")}) {
    EXPECT_EQ(shown(command(program, {})), shown(fail(std::string(run_failed)))) << program;
  }
}

TEST_F(ChildRun, OneDeadlineCoversReadingAndWaitingAndKillsEverythingLeft) {
  // In the third case the output closes after 0.4 + 0.4 = 0.8 seconds and the exit takes 0.8 more,
  // 1.6 in all against a deadline of 1. A deadline started anew for the wait would let it succeed
  // with "ab".
  const Case cases[] = {
      {"never ends", "sleep 60", fail(std::string(run_timed_out))},
      {"closes its output and keeps running", "printf 'codex 1.0.0'; exec >&-; sleep 60",
       fail(std::string(run_timed_out))},
      // Each phase alone is shorter than the deadline; together they are not.
      {"prints, then is slow to exit", "printf a; sleep 0.4; printf b; sleep 0.4; exec >&-; sleep 0.8",
       fail(std::string(run_timed_out))},
      // The child is gone, but a grandchild still holds the output open.
      {"grandchild holds the output", "sleep 60 & printf 'codex 1.0.0'", fail(std::string(run_timed_out))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(command_with_timeout(script(c.body), {}, 1000ms)), shown(c.expected)) << c.name;
    // Checked after each case, so that a leftover is reported beside the case that caused it.
    testing::expect_no_process_left();
  }
}

TEST_F(ChildRun, NoDescriptorButTheOutputIsInherited) {
  int leak[2];
  ASSERT_EQ(::pipe(leak), 0);  // deliberately without close-on-exec
  // A descriptor without close-on-exec survives exec unless the runner closes it. A leak would
  // print "leaked N " before the two links, and the exact comparison would fail.
  const auto probe = script("for fd in " + std::to_string(leak[0]) + " " + std::to_string(leak[1]) +
                            "; do [ -e /proc/$$/fd/$fd ] && printf 'leaked %s ' $fd; done\n"
                            "printf '%s %s' \"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/2)\"");
  const auto out = command(probe, {});
  ::close(leak[0]);
  ::close(leak[1]);
  EXPECT_EQ(shown(out), shown("/dev/null /dev/null"));
}

TEST_F(ChildRun, CancelKillsTheChildAtOnce) {
  // The file tells the test that the child really runs; cancelling earlier could merely test the
  // refusal to start. Because of exec, the sleep keeps the process id the shell wrote.
  const auto pid_file = dir / "pid";
  // Written aside and renamed, so the file appears with its whole text.
  const auto probe = script("echo $$ > " + pid_file.string() + ".part; mv " + pid_file.string() + ".part " +
                            pid_file.string() + "; exec sleep 60");
  CancelToken token;
  std::optional<Result<std::string>> result;
  // The run blocks until the child is gone, so it needs a thread of its own. Its 60 seconds keep
  // the deadline from ending it before the cancel does.
  std::thread run([&] { result = command_with_timeout(probe, {}, 60s, &token); });
  while (!std::filesystem::exists(pid_file)) std::this_thread::sleep_for(5ms);
  token.cancel();
  // `result` is written by the other thread and may be read only after this join.
  run.join();
  EXPECT_EQ(shown(*result), shown(fail(std::string(run_failed))));
  const pid_t child = std::stoi(testing::read_file(pid_file));
  // The answer lists the processes found left over; the child must not be among them.
  const auto orphans = testing::expect_no_process_left();
  EXPECT_EQ(std::count(orphans.begin(), orphans.end(), child), 0) << "the run must reap its own child";
  // A cancelled token refuses to start anything.
  EXPECT_EQ(shown(command(probe, {}, &token)), shown(fail(std::string(run_failed))));
}

TEST_F(ChildRun, TheRunnerOptionsTheLoginUses) {
  testing::ScopedEnv inherited("VELKARIS_RUN_VAR", "inherited");
  // One variable replaces the inherited one; both outputs are read apart; a failed exit keeps them.
  Outcome outcome = run(versions::Run{.program = script("printf \"$VELKARIS_RUN_VAR\"; printf err >&2; exit 3"),
                            .env = std::pair<std::string, std::string>{"VELKARIS_RUN_VAR", "set"},
                            .capture_error = true});
  // Exit code 3 still counts as exited, with `success` false and both outputs kept, whereas
  // command() answers such a run with a failure alone.
  EXPECT_EQ(outcome.ended, Ended::exited);
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(outcome.out, "set");
  EXPECT_EQ(outcome.err, "err");
  // The cap holds for standard error too.
  outcome = run(versions::Run{.program = script("head -c 11 /dev/zero >&2"), .capture_error = true, .output_cap = 10});
  EXPECT_EQ(outcome.ended, Ended::failed);
  // Without capture nothing is read, and a program that cannot start says so.
  outcome = run(versions::Run{.program = script("printf out"), .capture_output = false});
  EXPECT_EQ(outcome.ended, Ended::exited);
  EXPECT_TRUE(outcome.success);
  EXPECT_EQ(outcome.out, "");
  // A program that never started is told apart from one that ran and failed, which command() does
  // not do.
  EXPECT_EQ(run(versions::Run{.program = (dir / "missing").string()}).ended, Ended::not_started);

  // keep_group: a child that ends by itself leaves what it started running (killed here by the test).
  const auto pid_file = dir / "helper";
  // "$!" is the process id of the background sleep. The shell writes it before it exits, so the
  // file is complete when run() returns.
  outcome = run(versions::Run{.program = script("sleep 60 >/dev/null 2>&1 & echo $! > " + pid_file.string()),
                    .capture_output = false,
                    .keep_group = true});
  EXPECT_EQ(outcome.ended, Ended::exited);
  const pid_t helper = std::stoi(testing::read_file(pid_file));
  // Signal 0 delivers nothing and just tests that the process exists. The kill after it keeps the
  // leftover check in TearDown from finding the helper.
  EXPECT_EQ(::kill(helper, 0), 0) << "the helper must still run";
  ::kill(helper, SIGKILL);
}

// The first word must be exactly "codex" or "codex-cli" and the second a version of three parts;
// words after it are ignored. A capital letter, a colon or a "v" in front of the number gives
// none.
TEST(VersionText, ReadsTheToolsVersionAnswer) {
  const struct {
    const char* output;
    std::optional<std::string> version;
  } cases[] = {
      {"codex-cli 0.46.0\n", "0.46.0"},
      {"codex 1.2.3-beta.1 (build 7) extra words", "1.2.3-beta.1"},
      {"codex-cli\n0.46.0\n", "0.46.0"},
      {"  \t codex\xE3\x80\x80" "0.1.0+b.2\xC2\xA0", "0.1.0+b.2"},  // Unicode white space separates too
      {"Codex 0.46.0", std::nullopt},
      {"codex v0.46.0", std::nullopt},
      {"codex", std::nullopt},
      {"codex-cli 0.46", std::nullopt},
      {"", std::nullopt},
      {"codex-cli: 0.46.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.output), c.version) << c.output;
}

TEST(VersionText, ReadsAppVersionsAsFourNumbers) {
  // A missing fourth part reads as 0. The largest part is 9007199254740991, which is 2^53 - 1; one
  // more is refused, as are leading zeros and empty parts.
  const struct {
    std::string text;
    std::optional<AppParts> parts;
  } cases[] = {
      {"1.2.3", AppParts{1, 2, 3, 0}},
      {"0.0.0.0", AppParts{0, 0, 0, 0}},
      {"26.415.2.1234", AppParts{26, 415, 2, 1234}},
      {"9007199254740991.0.0", AppParts{9007199254740991, 0, 0, 0}},
      {"9007199254740992.0.0", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.02.3", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"1.2.3a", std::nullopt},
      {"1.2.-3", std::nullopt},
      {"1.2.3" + std::string(59, '0'), std::nullopt},  // 64 bytes, but the last part is too large
      {"1.2." + std::string(61, '1'), std::nullopt},   // 65 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(app_parts(c.text), c.parts) << c.text;
  // 6 + 58 = 64 bytes, the same length as the row above whose last part is too large; here the
  // fourth part is a run of zeros.
  const std::string sixty_four = "0.0.0." + std::string(58, '0');
  EXPECT_EQ(app_parts(sixty_four), std::nullopt);  // a leading zero
}

TEST(VersionText, ReadsTheAppVersionOfAPackageDatabasesAnswer) {
  const struct {
    std::string answer;
    std::optional<std::string> version;
  } cases[] = {
      {"26.1217.40110", "26.1217.40110"},           // rpm's %{VERSION}, dpkg's plain upstream version
      {"1:26.1217.40110-1", "26.1217.40110"},       // dpkg: epoch and revision
      {"26.1217.40110-1ubuntu0.2", "26.1217.40110"},
      {"12:26.1.2.3-4-5", std::nullopt},           // the revision starts at the last "-"
      {"26.1217.40110\n", "26.1217.40110"},
      {" 26.1217.40110 ", "26.1217.40110"},
      {"", std::nullopt},                           // dpkg-query prints nothing for a package it only knew
      {"\n", std::nullopt},
      {"package chatgpt is not installed", std::nullopt},
      {"26.1217", std::nullopt},
      {"26.01217.40110", std::nullopt},
      {"26.1217.40110~beta1", std::nullopt},
      {"x:26.1217.40110", std::nullopt},
      {":26.1217.40110", std::nullopt},
      {"26.1217.40110 26.1217.40111", std::nullopt},  // two architectures' answers run together
  };
  for (const auto& c : cases) EXPECT_EQ(package_app_version(c.answer), c.version) << c.answer;
}

}  // namespace
}  // namespace velkaris::versions
