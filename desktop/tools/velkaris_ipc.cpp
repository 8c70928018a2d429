// velkaris-ipc: the application's setup and commands without a window, driven by JSON lines on standard
// input; answers, events and what the window would have done come out as JSON lines on standard output.

#include <atomic>
#include <cstdio>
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

#include "base/json.hpp"
#include "app/app.hpp"
#include "settings/settings.hpp"
#include "platform/process.hpp"
#include "app/shell.hpp"
#include "updater/commands.hpp"
#include "support/task_loop.hpp"
#include "test_settings/test_settings.hpp"

namespace {

using velkaris::json::Json;
namespace fs = std::filesystem;
namespace platform = velkaris::platform;
using velkaris::testing::TaskLoop;

// This text is the description of the line protocol, so it has to change together with take_line
// and the lines the shell prints. It is printed through data(), which relies on the view covering
// a whole zero-terminated literal.
constexpr std::string_view usage = R"(usage: velkaris-ipc [--exec-restart] [LINK...]

Runs the application's setup and commands with a scripted shell and no window. LINKs are taken as the
links the application was launched with; as the application does, the harness blanks them in its own
command line at once (/proc/PID/cmdline shows zeros in their place). One JSON request per line on
standard input:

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

Besides the system's own commands, "invoke" takes the shell's updater commands, answered as the window
answers them (the found update is kept in this run's resource table, shared with check_github_update):
  plugin:updater|check     {"timeout"?: ms}          null, or {"rid", "currentVersion", "version",
                                                     "date", "body", "rawJson", "installable"}
  plugin:updater|download  {"rid", "timeout"?: ms}   null once downloaded and verified, after the events
                                                     "update-download" below
  plugin:updater|install   {"rid"}                   null once this executable has been replaced; a
                                                     refusal is a sentence in the page's language
"installable" (also in check_github_update's answer) is false when this user may not replace this
executable: its folder is not searchable and writable for the effective user (in a sticky folder, the
file or the folder is not the user's), it is no regular file, or it lies below /usr (not /usr/local).
  plugin:resources|close   {"rid"}                   null
  plugin:process|restart   {}                        prints {"restart": [EXECUTABLE, ARG...]} (the
                                                     arguments without links) and answers null; with
                                                     --exec-restart the process really starts that again
Download progress, in this order (the page's update row is built from exactly these):
  {"event": "update-download", "payload": {"rid": R, "event": "started", "contentLength": N or null}}
  {"event": "update-download", "payload": {"rid": R, "event": "progress", "chunkLength": N}}   (repeated)
  {"event": "update-download", "payload": {"rid": R, "event": "finished"}}
The chunk lengths add up to the file's length; "finished" means every byte is in, and the answer then
says whether the signature held.

A dialog with no answer queued ends without one. Other output lines:
  {"event": "incoming-changed"}    an event sent to the page ("payload" added when not null)
  {"dialog": "confirm", "title": "TEXT", "message": "TEXT", "buttons": ["OK", "CANCEL"]}
                                   a confirmation was shown (answered from the queue)
  {"window": "shown"}              the main window was shown and focused
  {"open": "URI"}, {"edit": "PATH"} a page or file the desktop would have opened (nothing is opened)
  {"error": "TEXT"}                an input line that is no request
A failed setup prints {"err": "TEXT"} and exits with status 1. At the end of input every running command
is waited for.

Paths come from HOME, CODEX_HOME, CLAUDE_CONFIG_DIR, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_DATA_DIRS and
PATH (a download is kept in a sealed memory file with no name until it is installed).

Installed desktop apps (claude_desktop_installation, and the ChatGPT app as the "desktop" installation of
check) are found as the Linux desktop registers them:
  desktop entries   ID.desktop (or a path below applications/ whose "/" become "-") in the "applications"
                    folder of $XDG_DATA_HOME (else ~/.local/share), then of each absolute folder of
                    $XDG_DATA_DIRS (unset or empty: ROOT/usr/local/share, ROOT/usr/share), then of
                    Flatpak's exports $XDG_DATA_HOME/flatpak/exports/share and
                    ROOT/var/lib/flatpak/exports/share; the first file of an id decides for it. It counts
                    with Type=Application, without Hidden=true (NoDisplay=true still counts), with its
                    TryExec and its Exec program (after "env NAME=VALUE...") an executable file, absolute or
                    found in PATH. "flatpak run ... ID" must run the entry's own id, and counts in Flatpak's
                    exports without looking for flatpak (elsewhere flatpak must be found like any program).
                    Claude: com.anthropic.Claude, claude-desktop, claude-desktop-unofficial; ChatGPT: chatgpt
  install trees     ROOT/usr/lib/claude-desktop and ROOT/usr/lib/claude-desktop-unofficial holding a regular
                    file claude-desktop or claude-desktop-unofficial; ROOT/usr/lib/chatgpt and
                    ROOT/usr/lib64/chatgpt holding chatgpt, ChatGPT or resources/codex
  AppImages         (Claude only) an executable regular file in $HOME/Applications named claude*.AppImage,
                    case ignored
A ChatGPT app is reported when its folder (the tree, or the folder of the entry's program with links
resolved) holds resources/codex: "runtimeVersion" from that tool's "--version", "appVersion" only for a
folder that is one of the two trees, from "dpkg-query -W -f=${Version} chatgpt", else "rpm -q --qf
%{VERSION} chatgpt" (found in PATH, 4 seconds each, no shell), with an epoch "N:" and a revision "-R" left
out ("1:26.1217.40110-1" gives 26.1217.40110); a failed query or any other answer gives none. A release's signature must be
minisign's prehashed form with the trusted comment exactly "velkaris VERSION linux-x86_64" for the version
offered. Test settings (read by this tool only, never by the
application):
  VELKARIS_IPC_CONFIG_SERVICE     base address of the configuration service
  VELKARIS_IPC_LATENCY_ADDRESSES  comma-separated gateway addresses of the latency probe (the answer is
                                  keyed by these addresses)
  VELKARIS_IPC_GATEWAY_PEERS      comma-separated stand-ins for the three preset gateways, in their order:
                                  the probe of each preset goes to its stand-in, the answer stays keyed by
                                  the presets (a preset without one answers null and is never probed)
  VELKARIS_IPC_CA_FILE            a PEM file of certificate authorities trusted instead of the system's
  VELKARIS_IPC_UPDATE_ENDPOINT    the shell's update endpoint (https; "{{target}}", "{{arch}}" and
                                  "{{current_version}}" are filled in)
  VELKARIS_IPC_UPDATE_FEED        the release feed "latest.json" that check_github_update reads
  VELKARIS_IPC_UPDATE_PUBLIC_KEY  the key updates must be signed with: base64 of a minisign public-key file
  VELKARIS_IPC_UPDATE_USER        a user name: whether an install may replace the executable is judged
                                  with that user's ids (in a child process that takes them), so that a
                                  test run as the superuser, who may write anywhere, sees a read-only install
  VELKARIS_IPC_OFFICIAL_USAGE_SERVICE  base address of the official usage service (the official quota)
  VELKARIS_IPC_SYSTEM_ROOT        an absolute folder standing in for "/" (ROOT above) where installed desktop
                                  apps are looked for: the install trees, Flatpak's system exports and the
                                  data folders XDG_DATA_DIRS defaults to; unset: "/"
)";

// One line of JSON per call, whole and flushed, from any thread.
class Output {
 public:
  // The text and its newline go out in one piece under the lock, so lines from two threads never
  // mix. The flush matters when standard output is a pipe: a driver waiting for an answer would
  // otherwise not see it until the buffer fills.
  void line(const Json& value) {
    std::lock_guard held(mutex_);
    std::fputs((velkaris::json::dump(value) + "\n").c_str(), stdout);
    std::fflush(stdout);
  }

 private:
  // Needed because a worker prints its dialog line while the main thread may be printing answers.
  std::mutex mutex_;
};

// What the main loop keeps of the input (main thread only): the lines read and not yet taken, whether the
// input has ended, and the requests whose answers are not out yet.
struct Input {
  // Filled by tasks the reader posts to the loop, not by the reader thread itself, which is why no
  // lock guards it.
  std::deque<std::string> lines;
  // Set by the reader's last task, posted after the one for the final line.
  bool ended = false;
  bool waiting = false;         // the last request waits for its answer
  // Also counts requests sent with "wait": false, so the program does not end while one of them is
  // still running.
  std::size_t outstanding = 0;  // answers not yet printed
};

// The scripted answer of one confirmation, and the link delivered while it is open.
struct ConfirmAnswer {
  // True confirms, false declines, and none means the dialog ended without an answer.
  std::optional<bool> answer;
  std::optional<std::string> link;
};

// Answers for the next native dialogs, queued by {"dialog": …} lines.
struct Dialogs {
  // The main thread queues answers while workers take them out.
  std::mutex mutex;
  std::deque<std::optional<ConfirmAnswer>> confirms;
  // Two levels of absence: an empty outer value means no answer, an empty inner one means the
  // dialog was cancelled, and a path is the chosen file.
  std::deque<std::optional<std::optional<fs::path>>> files;

  // Takes the oldest queued answer. For files T is itself an optional, so a cancelled dialog comes
  // back as a filled outer value holding an empty one and stays distinct from an empty queue.
  template <class T>
  std::optional<T> next(std::deque<std::optional<T>>& queue) {
    std::lock_guard held(mutex);
    // An empty queue does not wait for a later line: the dialog ends at once without an answer, so
    // a script must queue its answers before the request that opens the dialog.
    if (queue.empty()) return std::nullopt;
    auto answer = std::move(queue.front());
    queue.pop_front();
    return answer;
  }
};

// An event to the page, as a line.
std::function<void(std::string_view, const Json&)> event_lines(Output& out) {
  // Holds `out` by reference, so the Output must outlive every copy of this function.
  return [&out](std::string_view name, const Json& payload) {
    Json line{{"event", name}};
    // Without a payload the key is left out, not written as null.
    if (!payload.is_null()) line["payload"] = payload;
    out.line(line);
  };
}

// The shell's updater commands over this executable. A restart is reported, or with `exec` really done.
velkaris::updater::Setup updater_setup(const velkaris::app::Overrides& overrides, Output& out,
                                                  std::vector<std::string> arguments, bool exec) {
  velkaris::updater::Setup setup;
  setup.settings = velkaris::app::update_settings(overrides);
  // If the program's own path cannot be found, the path stays empty and the setup goes on.
  setup.executable = platform::own_executable().value_or(fs::path());
  setup.judged_as = overrides.update_user;
  // The capture copies `executable` here, so it must be set before this line. The arguments are
  // copied too, as the restart comes long after this function has returned.
  setup.restart = [&out, executable = setup.executable, arguments = std::move(arguments), exec]() -> velkaris::Status {
    const auto kept = platform::restart_arguments(arguments, velkaris::settings::link_scheme);
    // In this case no "restart" line is printed; the status of the replacement is the answer.
    if (exec) return platform::replace_process(executable, kept);
    // The executable comes first, as in an argument vector, followed by the arguments kept without
    // links.
    Json argv = Json::array({executable.string()});
    for (const std::string& arg : kept) argv.push_back(arg);
    out.line(Json{{"restart", argv}});
    return {};
  };
  return setup;
}

// `app` is set once setup has run (no dialog is shown before).
velkaris::app::Shell scripted_shell(TaskLoop& loop, Output& out, Dialogs& dialogs,
                                    std::atomic<velkaris::app::App*>& app) {
  velkaris::app::Shell shell;
  shell.post = [&loop](std::function<void()> task) { loop.post(std::move(task)); };
  // Must be called from a worker, not from the main thread: with a scripted link it waits for a
  // task that the main loop alone can run, and on that thread it would wait forever.
  shell.confirm = [&](const velkaris::app::ConfirmDialog& dialog) -> std::optional<bool> {
    // Printed before the answer is taken, so the dialog shows up in the output even when nothing
    // was queued for it.
    out.line(Json{{"dialog", "confirm"},
                  {"title", dialog.title},
                  {"message", dialog.message},
                  {"buttons", Json::array({dialog.confirm_label, dialog.cancel_label})}});
    const auto scripted = dialogs.next(dialogs.confirms);
    if (!scripted) return std::nullopt;
    if (scripted->link) {
      // Delivered by the main loop, as the shell delivers links, while this worker waits in its dialog.
      std::promise<void> delivered;
      // The task refers to variables on this worker's stack. They stay alive because the worker
      // waits below until the promise is fulfilled.
      loop.post([&] {
        // The pointer is null until setup has returned; the link is then dropped, but the promise
        // is still fulfilled so that the worker goes on.
        if (velkaris::app::App* running = app.load()) running->open_urls(Json::array({*scripted->link}));
        // Set after open_urls has returned, so the dialog answers only once the link has been
        // handed over.
        delivered.set_value();
      });
      delivered.get_future().wait();
    }
    return scripted->answer;
  };
  // Unlike a confirmation, a file dialog prints no line; it just uses up the next queued answer.
  shell.choose_file = [&dialogs](const velkaris::app::FileDialog&) { return dialogs.next(dialogs.files); };
  shell.emit = event_lines(out);
  shell.show_window = [&out] { out.line(Json{{"window", "shown"}}); };
  // Reports success without opening anything, so the application goes on as if the desktop had
  // done it.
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
void take_line(const std::string& text, velkaris::app::App& app, Input& input, Output& out, Dialogs& dialogs) {
  // Blank lines are skipped without an error, including the lone carriage return left by a Windows
  // line ending.
  if (text.find_first_not_of(" \t\r") == std::string::npos) return;
  auto parsed = velkaris::json::parse(text);
  // Broken JSON and valid JSON that is no object, such as a bare array, get the same error line,
  // and the next line is read as usual.
  if (!parsed || !parsed->is_object()) {
    out.line(Json{{"error", "each line must be one JSON object"}});
    return;
  }
  const Json& request = *parsed;
  if (request.contains("invoke") && request["invoke"].is_string()) {
    // The id is sent back unchanged, whatever its JSON type, and as null when the request has
    // none.
    const Json id = request.value("id", Json(nullptr));
    const Json args = request.value("args", Json::object());
    // Nothing but a JSON false turns the waiting off; a missing or null "wait" still waits.
    const bool wait = request.value("wait", Json(true)) != false;
    // Counted before the command is invoked, because the answer may come before invoke returns.
    // Counting afterwards would let the unsigned number fall below zero and wrap around.
    ++input.outstanding;
    if (wait) input.waiting = true;
    const std::string name = request["invoke"].get<std::string>();
    // `id` and `wait` are copied because the request is gone once take_line returns, while the
    // answer may come later. The function changes Input, which belongs to the main thread, and so
    // must be called there.
    auto reply = [&input, &out, id, wait](velkaris::Result<Json> answer) {
      out.line(answer ? Json{{"id", id}, {"ok", *answer}} : Json{{"id", id}, {"err", answer.error()}});
      --input.outstanding;
      // An answer to a request that did not wait leaves the flag alone. If request 1 has "wait":
      // false and request 2 waits, the answer to 1 must not release the line after 2.
      if (wait) input.waiting = false;
    };
    app.invoke(name, args, std::move(reply));
  } else if (request.contains("link") && !request.contains("dialog")) {
    // A line with both "link" and "dialog" does not come here: its link belongs to the queued
    // confirmation.
    const Json& link = request["link"];
    // A string is wrapped into the list open_urls takes; any other value goes through as it is,
    // which lets a script test malformed payloads.
    app.open_urls(link.is_string() ? Json::array({link}) : link);
  } else if (request.contains("dialog") && request.contains("answer")) {
    auto answer = velkaris::test_settings::dialog_answer(request);
    if (!answer) {
      out.line(Json{{"error", "a dialog line is {\"dialog\": \"confirm\" or \"file\", \"answer\": …}"}});
      return;
    }
    // Taken after the answer has been read from the request, so a worker in a dialog is held up
    // just for the push.
    std::lock_guard held(dialogs.mutex);
    if (answer->kind == velkaris::test_settings::DialogAnswer::Kind::confirm) {
      dialogs.confirms.push_back(ConfirmAnswer{answer->confirm, answer->link});
    } else {
      dialogs.files.push_back(answer->file);
    }
  } else {
    // Also reached by a "dialog" line without "answer", and by an "invoke" that is no string when
    // the line has neither a link nor a dialog answer.
    out.line(Json{{"error", "unknown request"}});
  }
}

}  // namespace

// Builds the scripted shell and the App, then lets a reader thread feed input lines to the main
// loop, where take_line handles them one by one. Commands answer through the loop's thread, and
// the program ends when the input is finished and no answer is missing. A failed setup or a failed
// start gives status 1.
int main(int argc, char** argv) {
  const auto is_option = [](std::string_view arg) { return arg == "--help" || arg == "-h" || arg == "--exec-restart"; };
  // Every other argument is a link, whose key leaves the command line at once; the copies are used from here.
  const std::vector<std::string> arguments =
      platform::take_arguments(argc, argv, [&](std::string_view arg) { return !is_option(arg); });
  std::vector<std::string> links;
  bool exec_restart = false;
  for (const std::string& arg : arguments) {
    // Help ends the program before the environment is read or anything is set up, wherever the
    // option stands.
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage.data(), stdout);
      return 0;
    }
    if (arg == "--exec-restart") {
      // The option also stays in `arguments`, from which the restart takes its list, so a
      // restarted process gets it again.
      exec_restart = true;
    } else {
      links.emplace_back(arg);
    }
  }

  // These four are declared before the App and the shell, which hold references to them; locals
  // are destroyed in reverse order, so they go last.
  Output out;
  TaskLoop loop;
  Input input;
  Dialogs dialogs;
  const velkaris::app::Overrides overrides = velkaris::test_settings::overrides_from_env();
  // Shared, because both the shell and the App's command table are given it.
  auto updates = std::make_shared<velkaris::updater::Commands>(
      updater_setup(overrides, out, arguments, exec_restart),
      velkaris::updater::Host{.post = [&loop](std::function<void()> task) { loop.post(std::move(task)); },
                              .emit = event_lines(out)});
  // Starts empty because the shell must exist before the App that is built from it; the
  // confirmation reads the pointer when a link is due.
  std::atomic<velkaris::app::App*> running{nullptr};
  velkaris::app::Shell shell = scripted_shell(loop, out, dialogs, running);
  // Has to come before setup, which takes the shell over by move.
  velkaris::app::use_updater(shell, updates);
  auto app = velkaris::app::App::setup(std::move(shell), links, overrides);
  // Leaving here is possible without a join because the reader thread has not been started yet.
  if (!app) {
    out.line(Json{{"err", app.error()}});
    return 1;
  }
  // Stored before the loop takes its first line, so a dialog opened by a request finds the App.
  running = app->get();
  // The shell's updater commands beside the system's, in the one table every request goes to.
  velkaris::app::add_updater_commands((*app)->commands(), updates);

  // getline blocks, so it runs on its own thread and leaves the main loop free to print answers
  // while no input arrives. The thread posts a copy of each line and does not touch Input itself.
  std::thread reader([&loop, &input] {
    std::string line;
    while (std::getline(std::cin, line)) loop.post([&input, line] { input.lines.push_back(line); });
    loop.post([&input] { input.ended = true; });
  });
  // Until the input has ended and every answer is out; the next line is taken once the answer of the last
  // request that waits is out.
  loop.run_until([&] {
    // Several lines can be taken in one pass as long as none of them waits. With a "wait": false
    // request followed by a waiting one, both start now and a third line stays queued until the
    // second has its answer.
    while (!input.waiting && !input.lines.empty()) {
      const std::string line = std::move(input.lines.front());
      input.lines.pop_front();
      take_line(line, **app, input, out, dialogs);
    }
    // No check of the queue is needed: when nothing waits, the loop above has emptied it.
    return input.ended && !input.waiting && input.outstanding == 0;
  });
  // Does not block for long, since the reader posted the end of input as its last step. Leaving it
  // out would end the program with std::terminate when the thread object is destroyed.
  reader.join();
  // Workers may still post after their answer was printed (none do today); the App waits for them.
  app->reset();
  return 0;
}
