#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "installers/installers.hpp"
#include "support/authority.hpp"
#include "support/children.hpp"
#include "support/fake_apps.hpp"
#include "support/homes.hpp"
#include "support/minisign.hpp"
#include "support/loopback.hpp"
#include "support/support.hpp"
#include "support/update_peer.hpp"

namespace velkaris {
namespace {

using json::Json;
using testing::Homes;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::vector<Json> lines;
};

// Runs the harness (or `program`, a copy of it) with the prepared homes in its environment, `input` on
// standard input and `args` after it. Runs at the same time need their own `name` for their input and
// output files.
Outcome run_ipc(const Homes& homes, const std::vector<Json>& input, const std::string& args = "",
                const std::filesystem::path& program = testing::bin_dir() / "velkaris-ipc",
                const std::string& name = "ipc") {
  std::string text;
  for (const Json& line : input) text += json::dump(line) + "\n";
  const fs::path in = homes.root / (name + "-in.jsonl");
  const fs::path out_file = homes.root / (name + "-out.jsonl");
  write_file(in, text);
  // The configuration service is a closed loopback port: a refresh fails at once as "offline".
  const std::string command = "VELKARIS_IPC_CONFIG_SERVICE=https://127.0.0.1:1 " + program.string() + " " + args +
                              " < " + in.string() + " > " + out_file.string();
  Outcome run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::istringstream out(read_file(out_file));
  for (std::string line; std::getline(out, line);) {
    auto parsed = json::parse(line);
    EXPECT_TRUE(parsed) << line;
    if (parsed) run.lines.push_back(*parsed);
  }
  return run;
}

const Json* answer(const Outcome& run, int id) {
  for (const Json& line : run.lines) {
    if (line.contains("id") && line["id"] == id) return &line;
  }
  return nullptr;
}

const std::string link =
    "velkaris://configure/codex?preset=velkaris-v1&base_url=https%3A%2F%2Fgw.example&model=gpt-5"
    "&api_key=sk-abcdefghijklmnop";

TEST(Ipc, RequestsAnswersAndEvents) {
  Homes homes;
  const Outcome run = run_ipc(homes, {
      {{"id", 1}, {"invoke", "inspect"}, {"args", {{"tool", "codex"}}}},
      {{"id", 2}, {"invoke", "update_template"}, {"args", {{"tool", "codex"}}}, {"wait", false}},
      {{"id", 3}, {"invoke", "check"}, {"args", {{"tool", "codex"}}}},
      {{"dialog", "confirm"}, {"answer", true}},
      {{"dialog", "file"}, {"answer", "/tmp/x"}},
      {{"link", link}},
      {{"id", "last"}, {"invoke", "incoming_tool"}},
      {{"nothing", true}},
  });
  EXPECT_EQ(run.status, 0);
  ASSERT_NE(answer(run, 1), nullptr);
  EXPECT_EQ((*answer(run, 1))["ok"]["file"], (homes.codex / "config.toml").string());
  // Answered at the end at the latest, though nothing waited for it.
  ASSERT_NE(answer(run, 2), nullptr);
  EXPECT_EQ((*answer(run, 2))["err"], "无法获取最新模板，请稍后重试。");
  EXPECT_EQ((*answer(run, 3))["err"], "missing required key `force` for command `check`");

  std::vector<Json> rest;
  for (const Json& line : run.lines) {
    if (!line.contains("id") || line["id"] == "last") rest.push_back(line);
  }
  EXPECT_EQ(rest, (std::vector<Json>{{{"event", "incoming-changed"}},
                                     {{"window", "shown"}},
                                     {{"id", "last"}, {"ok", "codex"}},
                                     {{"error", "unknown request"}}}));
}

// The harness runs on Linux: both install buttons name the apps' Linux installation pages, and the
// harness only reports what it would open.
TEST(Ipc, InstallButtonsOpenTheLinuxPages) {
  Homes homes;
  const Outcome run = run_ipc(homes, {
      {{"id", 1}, {"invoke", "open_chatgpt_installer"}, {"args", {{"directDownload", true}}}},
      {{"id", 2}, {"invoke", "open_claude_desktop_installer"}},
  });
  EXPECT_EQ(run.status, 0);
  // The ChatGPT opener runs as a task, so the two may come in either order.
  std::vector<std::string> opened;
  for (const Json& line : run.lines) {
    if (line.contains("open")) opened.push_back(line["open"].get<std::string>());
  }
  std::vector<std::string> pages{std::string(installers::linux_downloads.chatgpt),
                                 std::string(installers::linux_downloads.claude_desktop)};
  std::ranges::sort(opened);
  std::ranges::sort(pages);
  EXPECT_EQ(opened, pages);
  for (int id : {1, 2}) {
    ASSERT_NE(answer(run, id), nullptr);
    EXPECT_EQ((*answer(run, id))["ok"], nullptr);
  }
}

TEST(Ipc, LaunchLinkIsTakenDuringSetup) {
  Homes homes;
  const Outcome run = run_ipc(homes, {{{"id", 1}, {"invoke", "incoming_tool"}}}, "'" + link + "'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lines, (std::vector<Json>{{{"event", "incoming-changed"}},
                                          {{"window", "shown"}},
                                          {{"id", 1}, {"ok", "codex"}}}));
}

// The harness running while a test talks to it: request lines go in as the test sends them, and every
// line it prints is kept as it is read.
class Running {
 public:
  explicit Running(const std::vector<std::string>& args) {
    int input[2], output[2];
    EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::string program = (testing::bin_dir() / "velkaris-ipc").string();
    std::vector<std::string> copies = args;
    std::vector<char*> argv{program.data()};
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    output_ = output[0];
  }
  ~Running() { finish(); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  pid_t pid() const { return pid_; }

  void send(const Json& line) {
    const std::string text = json::dump(line) + "\n";
    EXPECT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Reads until the answer to `id` is in (within a minute): that line, or null.
  Json answer(const Json& id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (std::size_t seen = 0;; ++seen) {
      for (; seen < lines.size(); ++seen) {
        if (lines[seen].contains("id") && lines[seen]["id"] == id) return lines[seen];
      }
      if (!read_line(deadline)) return nullptr;
      --seen;
    }
  }

  // This process's command line as anyone may read it: the arguments after the program's own name, each
  // with the zero that ends it.
  std::string command_line() const {
    const std::string all = read_file("/proc/" + std::to_string(pid_) + "/cmdline");
    return all.substr(std::min(all.size(), all.find('\0') + 1));
  }

  // Ends the input and reads every line left until the harness ends: its exit status.
  int finish() {
    if (pid_ <= 0) return status_;
    ::close(input_);
    while (read_line(std::chrono::steady_clock::now() + std::chrono::minutes(2))) {
    }
    ::close(output_);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    pid_ = -1;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return status_;
  }

  std::vector<Json> lines;

 private:
  // One more line into `lines`; false at the end of the output or the deadline.
  bool read_line(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
        auto parsed = json::parse(buffer_.substr(0, end));
        EXPECT_TRUE(parsed) << buffer_.substr(0, end);
        lines.push_back(parsed ? *parsed : Json(nullptr));
        buffer_.erase(0, end + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{output_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[4096];
      const ssize_t got = ::read(output_, chunk, sizeof chunk);
      if (got <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int input_ = -1, output_ = -1, status_ = -1;
  std::string buffer_;
};

// The links the harness is started with leave its command line at once (their key with them), and are
// taken as before.
TEST(Ipc, LaunchLinksLeaveTheCommandLine) {
  Homes homes;
  homes.set("VELKARIS_IPC_CONFIG_SERVICE", "https://127.0.0.1:1");
  Running harness({"--exec-restart", link});
  harness.send({{"id", 1}, {"invoke", "incoming_tool"}});
  EXPECT_EQ(harness.answer(1), (Json{{"id", 1}, {"ok", "codex"}}));
  // While it runs: the option stays, every byte of the link is gone.
  EXPECT_EQ(harness.command_line(), "--exec-restart" + std::string(1 + link.size() + 1, '\0'));
  EXPECT_EQ(harness.finish(), 0);
}

// A gateway that sends its model list a byte every second holds a Codex configuration for at most the
// bound of one request (30 seconds): the file is then written without a managed catalog. Meanwhile the
// Codex inspection, the check for a pending link and the other tool's commands answer at once; the Codex
// commands that wait for the template service, previews and checks, answer once the configuration lets it
// go (their answers and the configuration's may come out in either order).
TEST(Ipc, ATricklingGatewayHoldsTheConfigurationOnlyForTheRequestsBound) {
  Homes homes;
  homes.set("VELKARIS_IPC_CONFIG_SERVICE", "https://127.0.0.1:1");
  testing::write_script(homes.root / "bin/codex", "[ \"$1\" = --version ] && printf 'codex-cli 0.150.0\\n'");
  homes.set("PATH", (homes.root / "bin").string());
  const std::string catalog = R"({"models":[{"slug":"gpt-5","visibility":"list","supported_in_api":true}]})";
  testing::TricklePeer gateway(catalog, std::chrono::seconds(1));  // a minute and more for the whole list
  const std::string key = "sk-abcdefghijklmnop";
  Running harness({});
  harness.send({{"id", 1}, {"invoke", "configure"}, {"wait", false},
                {"args", {{"tool", "codex"}, {"keepOfficialLogin", false},
                          {"connection", {{"baseUrl", gateway.url("/v1")}, {"apiKey", key}, {"model", "gpt-5"}}}}}});
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       gateway.requests() == 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(gateway.requests(), 1) << "the configuration never asked the gateway";

  harness.send({{"id", 2}, {"invoke", "inspect"}, {"args", {{"tool", "codex"}}}});
  harness.send({{"id", 3}, {"invoke", "configure"},
                {"args", {{"tool", "claude"}, {"keepOfficialLogin", false},
                          {"connection", {{"baseUrl", "https://127.0.0.1:1"}, {"apiKey", key}, {"model", "claude-sonnet-4-5"}}}}}});
  harness.send({{"id", 4}, {"invoke", "preview"}, {"wait", false},
                {"args", {{"tool", "codex"}, {"baseUrl", gateway.url("/v1")}, {"model", "gpt-5"}, {"keepOfficialLogin", false}}}});
  harness.send({{"id", 5}, {"invoke", "check"}, {"wait", false}, {"args", {{"tool", "codex"}, {"force", false}}}});
  harness.send({{"id", 6}, {"invoke", "incoming"}, {"args", {{"tool", "codex"}, {"keepOfficialLogin", false}}}});
  const Json configured = harness.answer(1);
  EXPECT_EQ(harness.finish(), 0);

  const auto position = [&](int id) {
    const auto found = std::ranges::find_if(harness.lines, [&](const Json& line) { return line.value("id", Json()) == id; });
    return found - harness.lines.begin();
  };
  EXPECT_LT(position(2), position(1));  // answered while the gateway still held the configuration
  EXPECT_LT(position(3), position(1));
  EXPECT_LT(position(6), position(1));
  for (int id : {2, 3, 4, 5, 6}) EXPECT_TRUE(harness.lines.at(position(id)).contains("ok")) << harness.lines.at(position(id));
  ASSERT_TRUE(configured.contains("ok")) << configured;
  const std::string written = read_file(homes.codex / "config.toml");
  EXPECT_NE(written.find(gateway.url("/v1")), std::string::npos);
  EXPECT_EQ(written.find("model_catalog_json"), std::string::npos) << written;
  EXPECT_FALSE(fs::exists(homes.codex / "models_cache_qor.json"));
}

// The lines of a run without the answers: events, dialogs, windows.
std::vector<Json> others(const Outcome& run) {
  std::vector<Json> rest;
  for (const Json& line : run.lines) {
    if (!line.contains("id")) rest.push_back(line);
  }
  return rest;
}

TEST(Ipc, ConfigurationLinksAreAppliedOnlyWithConsent) {
  const std::string claude_link =
      "velkaris://configure/claude?preset=claude-v1&base_url=https%3A%2F%2Fgw.example%2Fv1&model=claude-sonnet-4-5"
      "&api_key=sk-abcdefghijklmnop";
  const Json incoming = {{"invoke", "incoming"}, {"args", {{"tool", "claude"}, {"keepOfficialLogin", false}}}};
  const Json dialog = {{"dialog", "confirm"},
                       {"title", "应用配置链接"},
                       {"message", "配置链接要将 Claude Code 指向网关 https://gw.example，模型为 claude-sonnet-4-5。是否应用？"},
                       {"buttons", {"应用", "取消"}}};
  const auto with_id = [](Json request, int id) {
    request["id"] = id;
    return request;
  };
  const Json tool = {{"id", 2}, {"invoke", "incoming_tool"}};
  struct Case {
    std::string name;
    Json script;       // the dialog's scripted answer, or null for none
    Json answer;       // the answer line of incoming
    Json tool_after;   // incoming_tool afterwards
    bool written;
  };
  const Case cases[] = {
      {"accepted", {{"dialog", "confirm"}, {"answer", true}}, nullptr, nullptr, true},
      {"declined", {{"dialog", "confirm"}, {"answer", false}}, {{"id", 1}, {"ok", nullptr}}, {{"id", 2}, {"ok", nullptr}},
       false},
      {"no answer", nullptr, {{"id", 1}, {"err", "确认操作未完成。"}}, {{"id", 2}, {"ok", "claude"}}, false},
      {"a second link while the dialog is open", {{"dialog", "confirm"}, {"answer", true}, {"link", link}},
       {{"id", 1}, {"ok", nullptr}}, {{"id", 2}, {"ok", "codex"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Homes homes;
    std::vector<Json> script = {{{"link", claude_link}}};
    if (!c.script.is_null()) script.push_back(c.script);
    script.push_back(with_id(incoming, 1));
    script.push_back(tool);
    const Outcome run = run_ipc(homes, script);
    EXPECT_EQ(run.status, 0);
    ASSERT_NE(answer(run, 1), nullptr);
    if (c.written) {
      EXPECT_EQ((*answer(run, 1))["ok"]["file"], (homes.claude / "settings.json").string());
      EXPECT_EQ(*answer(run, 2), (Json{{"id", 2}, {"ok", nullptr}}));
    } else {
      EXPECT_EQ(*answer(run, 1), c.answer);
      EXPECT_EQ(*answer(run, 2), c.tool_after);
    }
    EXPECT_EQ(fs::exists(homes.claude / "settings.json"), c.written);
    std::vector<Json> expected = {{{"event", "incoming-changed"}}, {{"window", "shown"}}, dialog};
    if (c.script.contains("link")) {
      expected.push_back({{"event", "incoming-changed"}});
      expected.push_back({{"window", "shown"}});
    }
    EXPECT_EQ(others(run), expected);
  }

  // A refused link answers its message before any dialog.
  Homes homes;
  const Outcome run = run_ipc(homes, {{{"link", "velkaris://configure/claude?preset=claude-v1&model=m"}},
                                      {{"dialog", "confirm"}, {"answer", true}},
                                      with_id(incoming, 1)});
  EXPECT_EQ(*answer(run, 1), (Json{{"id", 1}, {"err", "配置链接无效，请从网站重新打开。"}}));
  for (const Json& line : run.lines) EXPECT_FALSE(line.contains("dialog")) << line;
}

// Two harness processes configuring the same home at once, as the window and a script of the user's
// can: every write either of them answers as done is in the file or in a backup, and the other is
// refused because the file changed under it (or applied on top, its backup holding the first).
TEST(Ipc, RacingProcessesLoseNoWrite) {
  Homes homes;
  testing::write_script(homes.root / "bin/codex", "[ \"$1\" = --version ] && printf 'codex-cli 0.169.0\\n'");
  homes.set("PATH", (homes.root / "bin").string());
  struct Tool {
    std::string name;
    fs::path file;
    fs::path backups;
    std::string backed_up;
    Json connection;
  };
  const Tool tools[] = {
      {"codex", homes.codex / "config.toml", homes.velkaris() / "backups", "config.toml",
       {{"baseUrl", "https://127.0.0.1:1/v1"}, {"model", "gpt-5"}}},
      {"claude", homes.claude / "settings.json", homes.velkaris() / "claude-backups", "settings.json",
       {{"baseUrl", "https://127.0.0.1:1"}, {"model", "claude-sonnet-4-5"}}},
  };
  constexpr int rounds = 12;
  for (const Tool& tool : tools) {
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(tool.name + " round " + std::to_string(round));
      std::array<std::string, 2> keys;
      std::array<Outcome, 2> runs;
      std::array<std::thread, 2> writers;
      for (int i = 0; i < 2; ++i) {
        keys[i] = "sk-race-" + std::to_string(round) + "-" + std::to_string(i) + "-abcdefghijkl";
        Json connection = tool.connection;
        connection["apiKey"] = keys[i];
        const Json request = {{"id", 1},
                              {"invoke", "configure"},
                              {"args", {{"tool", tool.name}, {"connection", connection}, {"keepOfficialLogin", false}}}};
        writers[i] = std::thread([&, i, request] {
          runs[i] = run_ipc(homes, {request}, "", testing::bin_dir() / "velkaris-ipc", "race-" + std::to_string(i));
        });
      }
      for (auto& writer : writers) writer.join();

      std::string kept = read_file(tool.file);
      for (const auto& folder : fs::directory_iterator(tool.backups)) {
        if (fs::exists(folder.path() / tool.backed_up)) kept += read_file(folder.path() / tool.backed_up);
      }
      int done = 0;
      for (int i = 0; i < 2; ++i) {
        const Json* line = answer(runs[i], 1);
        ASSERT_NE(line, nullptr);
        if (line->contains("ok")) {
          ++done;
          EXPECT_NE(kept.find(keys[i]), std::string::npos) << "a write answered as done is nowhere: " << *line;
        } else {
          EXPECT_EQ((*line)["err"], "配置文件已发生变化，请重新操作。");
        }
      }
      EXPECT_GE(done, 1);
    }
  }
}

TEST(Ipc, OfficialQuotaAsksTheUsageServiceOfItsSetting) {
  Homes homes;
  testing::TestAuthority authority(homes.root);
  std::string seen;
  testing::Loopback usage(
      [&](const httplib::Request& request, httplib::Response& response) {
        seen = request.path + " " + request.get_header_value("Authorization");
        response.set_content(R"({"plan_type":"plus","rate_limit":{"primary_window":{"used_percent":25,)"
                             R"("limit_window_seconds":18000,"reset_at":7}}})",
                             "application/json");
      },
      authority.tls_server());
  homes.set("VELKARIS_IPC_OFFICIAL_USAGE_SERVICE", usage.url());
  homes.set("VELKARIS_IPC_CA_FILE", authority.file.string());
  write_file(homes.codex / "auth.json", R"({"tokens":{"access_token":"at-1"}})");
  const Outcome run = run_ipc(homes, {{{"id", 1}, {"invoke", "quota"}, {"args", {{"tool", "codex"}, {"channel", "official"}}}}});
  ASSERT_NE(answer(run, 1), nullptr);
  EXPECT_EQ((*answer(run, 1))["ok"]["rows"][0]["value"], "剩余 75%") << json::dump(*answer(run, 1));
  EXPECT_EQ(seen, "/backend-api/wham/usage Bearer at-1");

  const std::string help = (testing::bin_dir() / "velkaris-ipc").string() + " --help > " + (homes.root / "help").string();
  ASSERT_EQ(std::system(help.c_str()), 0);
  EXPECT_NE(read_file(homes.root / "help").find("VELKARIS_IPC_OFFICIAL_USAGE_SERVICE"), std::string::npos);
}

TEST(Ipc, FailedSetupEndsWithItsMessage) {
  Homes homes;
  homes.set("CODEX_HOME", "relative");
  const Outcome run = run_ipc(homes, {{{"id", 1}, {"invoke", "incoming_tool"}}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.lines, (std::vector<Json>{{{"err", "CODEX_HOME 必须使用绝对路径。"}}}));
}

// The harness copied into a folder of its own, with an https peer serving updates signed by a key
// of this test, and the harness set to that endpoint, feed and key.
class IpcUpdate : public ::testing::Test {
 protected:
  IpcUpdate() {
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(testing::bin_dir() / "velkaris-ipc", program);
    homes.set("TMPDIR", downloads.string());
    homes.set("VELKARIS_IPC_UPDATE_ENDPOINT", peer.url("/updates/v1/{{target}}/{{arch}}/{{current_version}}"));
    homes.set("VELKARIS_IPC_UPDATE_FEED", peer.url("/latest.json"));
    homes.set("VELKARIS_IPC_UPDATE_PUBLIC_KEY", signer.public_key());
    homes.set("VELKARIS_IPC_CA_FILE", authority.file.string());
  }

  // The endpoint and the feed offer 0.3.0 with `file` served under "/velkaris-ipc-0.3.0" and `signature`.
  void offer(const std::string& file, const std::string& signature) {
    peer.serve("/velkaris-ipc-0.3.0", file);
    const Json release{{"version", "0.3.0"}, {"url", peer.url("/velkaris-ipc-0.3.0")}, {"signature", signature}};
    peer.serve("/updates/v1/linux/x86_64/0.2.4", json::dump(release), 200, "application/json");
    peer.serve("/latest.json", json::dump(Json{{"version", "0.3.0"}, {"platforms", {{"linux-x86_64", release}}}}),
               200, "application/json");
  }

  // The folder of the copy holds the copy only, and the temporary folder nothing.
  void expect_nothing_left() const {
    EXPECT_TRUE(std::filesystem::is_empty(downloads));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(program.parent_path())) {
      names.push_back(entry.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{"velkaris-ipc"});
  }

  Homes homes;
  const std::filesystem::path program = homes.root / "app" / "velkaris-ipc";
  const std::filesystem::path downloads = homes.root / "tmp";
  testing::TestAuthority authority{homes.root};
  testing::UpdatePeer peer{authority};
  testing::Signer signer{homes.root, "release"};
};

TEST_F(IpcUpdate, InstallsASignedUpdateOverItselfAndRestartsIntoIt) {
  // The new release is a small program that tells which version it is and what it was started with.
  const std::string release = "#!/bin/sh\necho \"{\\\"restarted\\\": \\\"0.3.0\\\", \\\"args\\\": \\\"$*\\\"}\"\n" +
                              std::string(100'000, '#') + "\n";
  offer(release, signer.sign(release));
  const Outcome run = run_ipc(homes,
                              {
                                  {{"id", 1}, {"invoke", "plugin:updater|check"}, {"args", {{"timeout", 15000}}}},
                                  {{"id", 2}, {"invoke", "plugin:updater|download"}, {"args", {{"rid", 1}, {"timeout", 120000}}}},
                                  {{"id", 3}, {"invoke", "plugin:updater|install"}, {"args", {{"rid", 1}}}},
                                  {{"id", 4}, {"invoke", "plugin:process|restart"}},
                              },
                              "--exec-restart '" + link + "'", program);
  EXPECT_EQ(run.status, 0);
  ASSERT_FALSE(run.lines.empty());
  ASSERT_NE(answer(run, 1), nullptr);
  EXPECT_EQ((*answer(run, 1))["ok"]["version"], "0.3.0");
  EXPECT_EQ(*answer(run, 2), (Json{{"id", 2}, {"ok", nullptr}}));
  EXPECT_EQ(*answer(run, 3), (Json{{"id", 3}, {"ok", nullptr}}));
  EXPECT_EQ(answer(run, 4), nullptr) << "a real restart does not answer";

  std::vector<Json> progress;
  for (const Json& line : run.lines) {
    if (line.value("event", "") == "update-download") progress.push_back(line["payload"]);
  }
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), (Json{{"rid", 1}, {"event", "started"}, {"contentLength", release.size()}}));
  EXPECT_EQ(progress.back(), (Json{{"rid", 1}, {"event", "finished"}}));
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i + 1 < progress.size(); ++i) sum += progress[i]["chunkLength"].get<std::uint64_t>();
  EXPECT_EQ(sum, release.size());

  // The same process, now the new program at the same path, started with the arguments but the link.
  EXPECT_EQ(run.lines.back(), (Json{{"restarted", "0.3.0"}, {"args", "--exec-restart"}}));
  EXPECT_EQ(read_file(program), release);
  EXPECT_EQ(testing::mode_of(program), testing::mode_of(testing::bin_dir() / "velkaris-ipc"));
  expect_nothing_left();
}

// With --exec-restart the harness starts the installed program while its standard input is still open
// (a reader thread blocked on it must not hold the restart up).
TEST_F(IpcUpdate, RestartsWhileItsInputStaysOpen) {
  const std::string release = "#!/bin/sh\necho '{\"restarted\": \"0.3.0\"}'\n";
  offer(release, signer.sign(release));
  std::string requests;
  for (const Json& line : {Json{{"id", 1}, {"invoke", "plugin:updater|check"}},
                           Json{{"id", 2}, {"invoke", "plugin:updater|download"}, {"args", {{"rid", 1}}}},
                           Json{{"id", 3}, {"invoke", "plugin:updater|install"}, {"args", {{"rid", 1}}}},
                           Json{{"id", 4}, {"invoke", "plugin:process|restart"}}}) {
    requests += json::dump(line) + "\n";
  }
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  const fs::path out = homes.root / "out.jsonl";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  testing::ScopedEnv service("VELKARIS_IPC_CONFIG_SERVICE", "https://127.0.0.1:1");
  std::string name = program.string(), flag = "--exec-restart";
  char* argv[] = {name.data(), flag.data(), nullptr};
  pid_t child = -1;
  ASSERT_EQ(::posix_spawn(&child, name.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ASSERT_EQ(::write(input[1], requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));

  // The restarted program prints its line and ends, the input still open.
  int status = 0;
  bool ended = false;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !ended && std::chrono::steady_clock::now() < deadline;) {
    ended = ::waitpid(child, &status, WNOHANG) == child;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ::close(input[1]);
  ASSERT_TRUE(ended) << "the restart waited for the input to end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string printed = read_file(out);
  EXPECT_TRUE(printed.ends_with("{\"restarted\": \"0.3.0\"}\n")) << printed;
  EXPECT_EQ(read_file(program), release);
}

TEST_F(IpcUpdate, RefusesAForgedUpdateOfEitherCheckAndOnlyReportsARestart) {
  const std::string original = read_file(program);
  const std::string file = std::string(50'000, 'x');
  testing::Signer forger(homes.root, "forger");
  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                     reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr, 0);
  const std::string relabelled = testing::rewrite_signature(signer.sign(file), [](auto& lines) {
    std::string raw = testing::unbase64(lines[1]);
    raw[1] = 'd';
    lines[1] = testing::base64(raw);
  });
  const std::string not_ours = "The update's signature is not for version 0.3.0 on linux-x86_64, so it was not kept.";
  const std::string legacy = "The update's signature is in the legacy form, which this application does not accept.";
  struct Case {
    const char* what;
    std::string signature;
    std::string expected;
    std::string served = "";
  } cases[] = {
      {"the digest as the file under a relabelled signature", relabelled, legacy, digest},
      {"a legacy signature", signer.sign_legacy(file), legacy},
      {"an old release", signer.sign(file, testing::release_comment("0.2.3")), not_ours},
      {"another platform", signer.sign(file, testing::release_comment("0.3.0", "linux-aarch64")), not_ours},
      {"another key", forger.sign(file), "The update was signed with another key than the one this application trusts."},
      {"a forged key id", testing::with_key_id_of(forger.sign(file), signer.public_key()),
       "The downloaded update does not match its signature."},
      {"a tampered file", signer.sign(file + "y"), "The downloaded update does not match its signature."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    offer(c.served.empty() ? file : c.served, c.signature);
    const Outcome run = run_ipc(homes,
                                {
                                    {{"id", 1}, {"invoke", "plugin:updater|check"}},
                                    {{"id", 2}, {"invoke", "check_github_update"}},
                                    {{"id", 3}, {"invoke", "plugin:updater|download"}, {"args", {{"rid", 1}}}},
                                    {{"id", 4}, {"invoke", "plugin:updater|download"}, {"args", {{"rid", 2}}}},
                                    {{"id", 5}, {"invoke", "plugin:updater|install"}, {"args", {{"rid", 2}}}},
                                    {{"id", 6}, {"invoke", "plugin:process|restart"}},
                                },
                                "'" + link + "'", program);
    EXPECT_EQ(run.status, 0);
    ASSERT_NE(answer(run, 2), nullptr);
    EXPECT_EQ((*answer(run, 2))["ok"]["rid"], 2) << "the system's check shares the shell's table";
    EXPECT_EQ(*answer(run, 3), (Json{{"id", 3}, {"err", c.expected}}));
    EXPECT_EQ(*answer(run, 4), (Json{{"id", 4}, {"err", c.expected}}));
    EXPECT_EQ(*answer(run, 5), (Json{{"id", 5}, {"err", "更新还没有下载，无法安装。"}}));
    EXPECT_EQ(*answer(run, 6), (Json{{"id", 6}, {"ok", nullptr}}));
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), Json{{"restart", {program.string()}}}), run.lines.end());
    EXPECT_TRUE(read_file(program) == original);
    expect_nothing_left();
  }
}

TEST(Ipc, FindsTheDesktopAppsBelowItsSystemRoot) {
  Homes homes;
  homes.set("PATH", (homes.root / "bin").string() + ":/usr/bin:/bin");
  const std::vector<Json> asked{{{"id", 1}, {"invoke", "claude_desktop_installation"}},
                                {{"id", 2}, {"invoke", "check"}, {"args", {{"tool", "codex"}, {"force", true}}}}};
  // Near misses: an entry without its program, a tree without its files.
  testing::write_entry(homes.system / "usr/share", "com.anthropic.Claude", testing::app_entry("claude-desktop %u"));
  fs::create_directories(homes.system / "usr/lib/chatgpt/resources");
  Outcome run = run_ipc(homes, asked);
  ASSERT_NE(answer(run, 2), nullptr);
  EXPECT_EQ((*answer(run, 1))["ok"], Json({{"installed", false}, {"platform", "linux"}, {"runtimeMissing", false}}));
  EXPECT_EQ((*answer(run, 2))["ok"]["installations"], Json::array());

  testing::claude_package(homes.system);
  const fs::path tool = testing::chatgpt_package(homes.system, "usr/lib", "0.160.0");
  testing::package_database(homes.root / "bin/dpkg-query", "1:26.1217.40110-1");
  run = run_ipc(homes, asked);
  ASSERT_NE(answer(run, 2), nullptr);
  EXPECT_EQ((*answer(run, 1))["ok"], Json({{"installed", true}, {"platform", "linux"}, {"runtimeMissing", false}}));
  const std::string id = "desktop:" + text::sha256_hex(fs::canonical(tool).string());
  EXPECT_EQ((*answer(run, 2))["ok"]["installations"],
            Json::array({{{"id", id}, {"kind", "desktop"}, {"runtimeVersion", "0.160.0"}, {"appVersion", "26.1217.40110"}}}));
  EXPECT_EQ((*answer(run, 2))["ok"]["selection"], Json({{"mode", "installed"}, {"id", id}}));
}

// An installation this user may not replace: both checks tell of the new version and that it is not
// installable here, and the install gives the reason in the page's language. A test run as the superuser
// (who may write anywhere) has it judged as nobody, who may not write the copy's folder.
TEST_F(IpcUpdate, TellsAReadOnlyInstallationToUseThePackageManager) {
  const std::string original = read_file(program);
  const std::string release = "#!/bin/sh\necho new\n";
  offer(release, signer.sign(release));
  const bool superuser = ::geteuid() == 0;
  if (superuser) {
    homes.set("VELKARIS_IPC_UPDATE_USER", "nobody");
  } else {
    std::filesystem::permissions(program.parent_path(), std::filesystem::perms(0555));
  }
  const Outcome run = run_ipc(homes,
                              {
                                  {{"id", 1}, {"invoke", "plugin:updater|check"}},
                                  {{"id", 2}, {"invoke", "check_github_update"}},
                                  {{"id", 3}, {"invoke", "plugin:updater|download"}, {"args", {{"rid", 1}}}},
                                  {{"id", 4}, {"invoke", "plugin:updater|install"}, {"args", {{"rid", 1}}}},
                              },
                              "", program);
  std::filesystem::permissions(program.parent_path(), std::filesystem::perms(0755));
  EXPECT_EQ(run.status, 0);
  for (int id : {1, 2}) {
    ASSERT_NE(answer(run, id), nullptr) << id;
    EXPECT_EQ((*answer(run, id))["ok"]["version"], "0.3.0") << id;
    EXPECT_EQ((*answer(run, id))["ok"]["installable"], false) << id;
  }
  EXPECT_EQ(*answer(run, 4),
            (Json{{"id", 4}, {"err", "没有写入 " + program.parent_path().string() + " 的权限，无法安装更新。"}}));
  EXPECT_EQ(read_file(program), original);
  expect_nothing_left();
}

TEST(Ipc, HelpListsTheUpdaterCommandsAndSettings) {
  Homes homes;
  const auto out = homes.root / "help.txt";
  ASSERT_EQ(std::system(((testing::bin_dir() / "velkaris-ipc").string() + " --help > " + out.string()).c_str()), 0);
  const std::string help = read_file(out);
  for (const char* needed : {"VELKARIS_IPC_UPDATE_ENDPOINT", "VELKARIS_IPC_UPDATE_FEED", "VELKARIS_IPC_UPDATE_PUBLIC_KEY",
                             "VELKARIS_IPC_SYSTEM_ROOT",
                             "VELKARIS_IPC_UPDATE_USER", "\"installable\"",
                             "plugin:updater|download", "plugin:process|restart", "--exec-restart",
                             R"({"rid": R, "event": "progress", "chunkLength": N})"}) {
    EXPECT_NE(help.find(needed), std::string::npos) << needed;
  }
}

}  // namespace
}  // namespace velkaris
