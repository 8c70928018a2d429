/*
 * Replaces the user-facing callbacks of a shell with ones driven by files. The environment is read
 * into settings first; the shell is then taken by value, some of its callbacks are overwritten and
 * it is returned. Each dialog callback takes a queued answer, then logs the question, locking the
 * queue separately for each step. State lives behind shared pointers the callbacks own, so copies
 * of the shell share one lock.
 */
#include "shell/automation/scripted.hpp"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "test_settings/test_settings.hpp"

namespace velkaris::shell {

namespace fs = std::filesystem;
using json::Json;

namespace {

// A variable set to the empty string counts as unset.
std::optional<fs::path> path_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

// The stream opens and closes within the call, so the line has left its buffer on return. Callers
// hold a lock, which keeps lines whole.
void append_line(const fs::path& file, const Json& line) {
  std::ofstream out(file, std::ios::app);
  out << json::dump(line) << '\n';
}

// The queue file, shared by the dialogs asked from any worker.
class Queue {
 public:
  explicit Queue(fs::path file) : file_(std::move(file)) {}

  // Takes the first queued answer of `kind`, leaving the other lines in place; nullopt when none.
  std::optional<test_settings::DialogAnswer> take(test_settings::DialogAnswer::Kind kind) {
    std::lock_guard held(mutex_);
    std::ifstream in(file_);
    std::vector<std::string> kept;
    std::optional<test_settings::DialogAnswer> taken;
    for (std::string line; std::getline(in, line);) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      // Once an answer is taken, later lines are kept unparsed: with confirm, file, file queued,
      // taking a file answer leaves confirm, file. A line that does not parse is kept too.
      if (!taken) {
        auto parsed = json::parse(line);
        auto answer = parsed ? test_settings::dialog_answer(*parsed) : std::nullopt;
        if (answer && answer->kind == kind) {
          taken = std::move(answer);
          continue;
        }
      }
      kept.push_back(std::move(line));
    }
    in.close();
    if (taken) {
      // Written whole beside the queue, then moved over it.
      fs::path next = file_;
      next += ".next";
      {
        // The inner scope closes the stream, flushing the lines before the rename gives them the
        // queue's name.
        std::ofstream out(next, std::ios::trunc);
        for (const std::string& line : kept) out << line << '\n';
      }
      std::error_code ignored;
      fs::rename(next, file_, ignored);
    }
    return taken;
  }

  void record(const Json& line) {
    std::lock_guard held(mutex_);
    fs::path log = file_;
    log += ".log";
    append_line(log, line);
  }

 private:
  fs::path file_;
  std::mutex mutex_;
};

}  // namespace

ScriptedSettings scripted_settings_from_env() {
  return ScriptedSettings{path_env("VELKARIS_IPC_DIALOG_FILE"), path_env("VELKARIS_IPC_OPEN_LOG")};
}

app::Shell scripted(app::Shell shell, const ScriptedSettings& settings) {
  if (settings.dialog_file) {
    auto queue = std::make_shared<Queue>(*settings.dialog_file);
    shell.confirm = [queue](const app::ConfirmDialog& dialog) -> std::optional<bool> {
      auto answer = queue->take(test_settings::DialogAnswer::Kind::confirm);
      // No queued line and a line without an answer both end as nullopt, logged as null.
      std::optional<bool> result = answer ? answer->confirm : std::nullopt;
      queue->record(Json{{"dialog", "confirm"},
                         {"title", dialog.title},
                         {"message", dialog.message},
                         {"confirm", dialog.confirm_label},
                         {"cancel", dialog.cancel_label},
                         {"answer", result ? Json(*result) : Json(nullptr)}});
      return result;
    };
    shell.choose_file = [queue](const app::FileDialog& dialog) -> std::optional<std::optional<fs::path>> {
      auto answer = queue->take(test_settings::DialogAnswer::Kind::file);
      std::optional<std::optional<fs::path>> result = answer ? answer->file : std::nullopt;
      // Three outcomes stay apart in the log: null for no answer, false for a cancelled dialog,
      // the path as text for a picked file.
      Json given = !result ? Json(nullptr) : *result ? Json(result->value().string()) : Json(false);
      queue->record(Json{{"dialog", "file"},
                         {"filter", dialog.filter_name},
                         {"extensions", dialog.filter_extensions},
                         {"answer", given}});
      return result;
    };
  }
  // std::function needs copyable captures and a mutex is not copyable, hence the shared pointer.
  // Both handlers lock the same one because they append to the same file.
  auto log = std::make_shared<std::mutex>();
  std::optional<fs::path> open_log = settings.open_log;
  shell.open_uri = [log, open_log](std::string_view uri) -> Status {
    std::lock_guard held(*log);
    if (open_log) append_line(*open_log, Json{{"open", uri}});
    return {};
  };
  shell.open_in_editor = [log, open_log](const fs::path& file) -> Status {
    std::lock_guard held(*log);
    if (open_log) append_line(*open_log, Json{{"edit", file.string()}});
    return {};
  };
  return shell;
}

}  // namespace velkaris::shell
