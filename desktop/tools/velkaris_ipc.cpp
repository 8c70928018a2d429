// velkaris-ipc: the application's setup and commands without a window, driven by JSON lines on standard
// input; answers, events and what the window would have done come out as JSON lines on standard output.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json.hpp"
#include "lib/app.hpp"
#include "platform/shell.hpp"

namespace {

using velkaris::json::Json;
namespace fs = std::filesystem;
namespace platform = velkaris::platform;

constexpr std::string_view usage = R"(usage: velkaris-ipc [LINK...]

Runs the application's setup and commands with a scripted shell and no window. LINKs are taken as the
links the application was launched with. One JSON request per line on standard input:

  {"id": 1, "invoke": "inspect", "args": {"tool": "codex"}}   a command; answers {"id": 1, "ok": VALUE}
                                                              or {"id": 1, "err": "TEXT"}. The next line is
                                                              read once the answer is out, unless the
                                                              request has "wait": false.
  {"link": "velkaris://configure/..."}                        a configuration link delivered while running
                                                              (a non-string value is delivered as the raw
                                                              payload of the link callback)
  {"dialog": "confirm", "answer": true}                       queues the answer of the next confirmation
                                                              (false: declined; null: no answer); with
                                                              "link": "velkaris://…" that link is delivered
                                                              while the dialog is open, before it answers
  {"dialog": "file", "answer": "/path"}                       queues the answer of the next file dialog
                                                              (false: cancelled; null: no answer)

A dialog with no answer queued ends without one. Other output lines:
  {"event": "incoming-changed"}    an event sent to the page ("payload" added when not null)
  {"dialog": "confirm", "title": "TEXT", "message": "TEXT", "buttons": ["OK", "CANCEL"]}
                                   a confirmation was shown (answered from the queue)
  {"window": "shown"}              the main window was shown and focused
  {"open": "URI"}, {"edit": "PATH"} a page or file the desktop would have opened (nothing is opened)
  {"error": "TEXT"}                an input line that is no request
A failed setup prints {"err": "TEXT"} and exits with status 1. At the end of input every running command
is waited for.

Paths come from HOME, CODEX_HOME, CLAUDE_CONFIG_DIR, XDG_DATA_HOME, XDG_CONFIG_HOME and PATH. Test settings
(read by this tool only, never by the application):
  VELKARIS_IPC_CONFIG_SERVICE     base address of the configuration service
  VELKARIS_IPC_LATENCY_ADDRESSES  comma-separated gateway addresses of the latency probe
  VELKARIS_IPC_CA_FILE            a PEM file of certificate authorities trusted instead of the system's
  VELKARIS_IPC_OFFICIAL_USAGE_SERVICE  base address of the official usage service (the official quota)
)";

// One line of JSON per call, whole and flushed, from any thread.
class Output {
 public:
  void line(const Json& value) {
    std::lock_guard held(mutex_);
    std::fputs((velkaris::json::dump(value) + "\n").c_str(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// The harness's main loop: tasks posted by workers, and the input lines read by the reader thread.
class Loop {
 public:
  void post(std::function<void()> task) {
    {
      std::lock_guard held(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_all();
  }
  void add_line(std::string line) {
    {
      std::lock_guard held(mutex_);
      lines_.push_back(std::move(line));
    }
    ready_.notify_all();
  }
  void end_input() {
    {
      std::lock_guard held(mutex_);
      eof_ = true;
    }
    ready_.notify_all();
  }

  // Runs until the input has ended and every answer is out. `take_line` handles one input line.
  void run(const std::function<void(const std::string&)>& take_line) {
    for (;;) {
      std::function<void()> task;
      std::optional<std::string> line;
      {
        std::unique_lock held(mutex_);
        ready_.wait(held, [&] {
          return !tasks_.empty() || (!waiting && !lines_.empty()) || (!waiting && eof_ && outstanding == 0);
        });
        if (!tasks_.empty()) {
          task = std::move(tasks_.front());
          tasks_.pop_front();
        } else if (!waiting && !lines_.empty()) {
          line = std::move(lines_.front());
          lines_.pop_front();
        } else {
          return;
        }
      }
      if (task) task();
      if (line) take_line(*line);
    }
  }

  // Main thread only.
  bool waiting = false;         // the last request waits for its answer
  std::size_t outstanding = 0;  // answers not yet printed

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::deque<std::string> lines_;
  bool eof_ = false;
};

// The scripted answer of one confirmation, and the link delivered while it is open.
struct ConfirmAnswer {
  std::optional<bool> answer;
  std::optional<std::string> link;
};

// Answers for the next native dialogs, queued by {"dialog": …} lines.
struct Dialogs {
  std::mutex mutex;
  std::deque<std::optional<ConfirmAnswer>> confirms;
  std::deque<std::optional<std::optional<fs::path>>> files;

  template <class T>
  std::optional<T> next(std::deque<std::optional<T>>& queue) {
    std::lock_guard held(mutex);
    if (queue.empty()) return std::nullopt;
    auto answer = std::move(queue.front());
    queue.pop_front();
    return answer;
  }
};

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

velkaris::lib::Overrides overrides_from_env() {
  velkaris::lib::Overrides overrides;
  overrides.template_service = env("VELKARIS_IPC_CONFIG_SERVICE");
  if (auto ca = env("VELKARIS_IPC_CA_FILE")) overrides.extra_ca_file = fs::path(*ca);
  overrides.official_usage_service = env("VELKARIS_IPC_OFFICIAL_USAGE_SERVICE");
  if (auto list = env("VELKARIS_IPC_LATENCY_ADDRESSES")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string_view item = rest.substr(0, comma);
      if (!item.empty()) overrides.latency_addresses.emplace_back(item);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return overrides;
}

// `app` is set once setup has run (no dialog is shown before).
platform::Shell scripted_shell(Loop& loop, Output& out, Dialogs& dialogs, std::atomic<velkaris::lib::App*>& app) {
  platform::Shell shell;
  shell.post = [&loop](std::function<void()> task) { loop.post(std::move(task)); };
  shell.confirm = [&](const platform::ConfirmDialog& dialog) -> std::optional<bool> {
    out.line(Json{{"dialog", "confirm"},
                  {"title", dialog.title},
                  {"message", dialog.message},
                  {"buttons", Json::array({dialog.confirm_label, dialog.cancel_label})}});
    const auto scripted = dialogs.next(dialogs.confirms);
    if (!scripted) return std::nullopt;
    if (scripted->link) {
      // Delivered by the main loop, as the shell delivers links, while this worker waits in its dialog.
      std::promise<void> delivered;
      loop.post([&] {
        if (velkaris::lib::App* running = app.load()) running->open_urls(Json::array({*scripted->link}));
        delivered.set_value();
      });
      delivered.get_future().wait();
    }
    return scripted->answer;
  };
  shell.choose_file = [&dialogs](const platform::FileDialog&) { return dialogs.next(dialogs.files); };
  shell.emit = [&out](std::string_view name, const Json& payload) {
    Json line{{"event", name}};
    if (!payload.is_null()) line["payload"] = payload;
    out.line(line);
  };
  shell.show_window = [&out] { out.line(Json{{"window", "shown"}}); };
  shell.open_uri = [&out](std::string_view uri) -> velkaris::Status {
    out.line(Json{{"open", uri}});
    return {};
  };
  shell.open_in_editor = [&out](const fs::path& file) -> velkaris::Status {
    out.line(Json{{"edit", file.string()}});
    return {};
  };
  return shell;
}

// Handles one input line on the main thread.
void take_line(const std::string& text, velkaris::lib::App& app, Loop& loop, Output& out, Dialogs& dialogs) {
  if (text.find_first_not_of(" \t\r") == std::string::npos) return;
  auto parsed = velkaris::json::parse(text);
  if (!parsed || !parsed->is_object()) {
    out.line(Json{{"error", "each line must be one JSON object"}});
    return;
  }
  const Json& request = *parsed;
  if (request.contains("invoke") && request["invoke"].is_string()) {
    const Json id = request.value("id", Json(nullptr));
    const Json args = request.value("args", Json::object());
    const bool wait = request.value("wait", Json(true)) != false;
    ++loop.outstanding;
    if (wait) loop.waiting = true;
    app.invoke(request["invoke"].get<std::string>(), args, [&loop, &out, id, wait](velkaris::Result<Json> answer) {
      out.line(answer ? Json{{"id", id}, {"ok", *answer}} : Json{{"id", id}, {"err", answer.error()}});
      --loop.outstanding;
      if (wait) loop.waiting = false;
    });
  } else if (request.contains("link") && !request.contains("dialog")) {
    const Json& link = request["link"];
    app.open_urls(link.is_string() ? Json::array({link}) : link);
  } else if (request.contains("dialog") && request.contains("answer")) {
    const Json& kind = request["dialog"];
    const Json& answer = request["answer"];
    std::lock_guard held(dialogs.mutex);
    const Json link = request.value("link", Json(nullptr));
    if (kind == "confirm" && (answer.is_boolean() || answer.is_null()) && (link.is_null() || link.is_string())) {
      ConfirmAnswer scripted;
      if (answer.is_boolean()) scripted.answer = answer.get<bool>();
      if (link.is_string()) scripted.link = link.get<std::string>();
      dialogs.confirms.emplace_back(std::move(scripted));
    } else if (kind == "file" && (answer.is_string() || answer == false || answer.is_null())) {
      if (answer.is_null()) {
        dialogs.files.emplace_back(std::nullopt);
      } else if (answer.is_string()) {
        dialogs.files.emplace_back(std::optional<fs::path>(answer.get<std::string>()));
      } else {
        dialogs.files.emplace_back(std::optional<fs::path>());
      }
    } else {
      out.line(Json{{"error", "a dialog line is {\"dialog\": \"confirm\" or \"file\", \"answer\": …}"}});
    }
  } else {
    out.line(Json{{"error", "unknown request"}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> links;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage.data(), stdout);
      return 0;
    }
    links.emplace_back(arg);
  }

  Output out;
  Loop loop;
  Dialogs dialogs;
  std::atomic<velkaris::lib::App*> running{nullptr};
  auto app = velkaris::lib::App::setup(scripted_shell(loop, out, dialogs, running), links, overrides_from_env());
  if (!app) {
    out.line(Json{{"err", app.error()}});
    return 1;
  }
  running = app->get();

  std::thread reader([&loop] {
    std::string line;
    while (std::getline(std::cin, line)) loop.add_line(line);
    loop.end_input();
  });
  loop.run([&](const std::string& line) { take_line(line, **app, loop, out, dialogs); });
  reader.join();
  // Workers may still post after their answer was printed (none do today); the App waits for them.
  app->reset();
  return 0;
}
