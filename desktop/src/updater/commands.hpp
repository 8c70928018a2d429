#pragma once
// The shell's five updater commands as the page calls them, with the web view's resource table: the
// window and the test harness both put them in the one command table through one Commands object
// (app::add_updater_commands) and only wire it to their main loop, their event delivery and their way of
// restarting.
//
//   plugin:updater|check     {"timeout"?: ms}          null, or {"rid", "currentVersion", "version",
//                                                      "date", "body", "rawJson", "installable"}
//   plugin:updater|download  {"rid", "timeout"?: ms}   null once the file is in and its signature holds;
//                                                      meanwhile the events below
//   plugin:updater|install   {"rid"}                   null once the executable has been replaced; a handle
//                                                      installs once (a failed install may be tried again)
//
// "installable" tells whether this user may replace the executable here (`replaceable`, updater.hpp): a
// package manager's or the superuser's install is updated by them, and the page offers no download that
// must fail. An install's failures are sentences in the page's language, which the update row shows;
// those of the check and the download stay the updater's own, which the page never shows.
//   plugin:resources|close   {"rid"}                   null
//   plugin:process|restart   {}                        does not answer when the restart happens; else
//                                                      null (a harness that only reports) or the failure
//
// Download progress is the event "update-download" with one of these payloads, in this order:
//   {"rid": R, "event": "started", "contentLength": N or null}   (null: the server gave no length)
//   {"rid": R, "event": "progress", "chunkLength": N}             (any number; together the file's length)
//   {"rid": R, "event": "finished"}                               (every byte is in; the answer follows)

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "base/json.hpp"
#include "updater/resources.hpp"
#include "updater/updater.hpp"
#include "base/result.hpp"
#include "base/workers.hpp"

namespace velkaris::updater {

inline constexpr std::string_view download_event = "update-download";

// A found update as the resource table keeps it, with its download once that is done.
struct Update : Resource {
  Update(Updater u, Release r) : updater(std::move(u)), release(std::move(r)) {}

  const Updater updater;
  const Release release;
  std::mutex mutex;  // guards the three below
  bool downloading = false;
  std::optional<Download> downloaded;
  bool installed = false;  // an install used the handle up: it neither downloads nor installs again
};

// How the shell is set up for these commands.
struct Setup {
  Settings settings;                // the update endpoint and the built-in key
  std::filesystem::path executable;  // what an install replaces
  // Main thread. Does not return when the process is replaced; the harness may only report and succeed.
  std::function<Status()> restart;
  std::optional<Identity> judged_as;  // test tools only: whose rights the install is judged by
};

// What the shell gives these commands to reach the page.
struct Host {
  std::function<void(std::function<void()>)> post;                    // runs on the main loop; any thread
  std::function<void(std::string_view name, const json::Json&)> emit;  // an event into the page; main thread
};

using Reply = std::function<void(Result<json::Json>)>;

class Commands {
 public:
  Commands(Setup setup, Host host);
  // Waits for the checks, downloads and installs still running.
  ~Commands();
  Commands(const Commands&) = delete;
  Commands& operator=(const Commands&) = delete;

  // The five names, for the command table.
  static std::span<const std::string_view> names();

  // Whether `name` is one of the five.
  static bool handles(std::string_view name);

  // Answers one of the five on the main thread: `reply` is called exactly once, on the main thread,
  // at once for close and restart, through Host::post for the others (which run on their own thread).
  void handle(std::string_view name, const json::Json& args, Reply reply);

  // Whether an install can replace the executable here, or why not (`replaceable`). Any thread.
  Status replaceable() const;

  // The web view's resource table (the system's own update check adds to it too).
  const std::shared_ptr<ResourceTable>& resources() const { return resources_; }

 private:
  struct Shared;
  void run(std::string_view name, const json::Json& args, Reply reply);

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<ResourceTable> resources_;
  std::shared_ptr<Workers> workers_ = std::make_shared<Workers>();
};

// The found update `release` kept in `table` under a new handle.
Result<ResourceTable::Rid> keep(ResourceTable& table, Updater updater, Release release);

}  // namespace velkaris::updater
