/*
 * Answers the page's updater, resource and process commands by name. Closing a resource and
 * restarting are answered on the calling thread, while check, download and install run on a worker
 * and send their answers back through the host's post. A check that finds a release stores it with
 * its updater in the resource table and answers with the handle; download and install look the
 * update up by that handle, and install needs a finished download first. The flags and the file of
 * each update are guarded by its own mutex, as several workers may hold the same one.
 */
#include "updater/commands.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace velkaris::updater {
namespace {

using json::Json;
using std::chrono::milliseconds;

// handles() goes by this list, but run() compares the names again itself, so a new command has to
// be added in both places.
constexpr std::array<std::string_view, 5> updater_names = {
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|install", "plugin:resources|close",
    "plugin:process|restart",
};

std::string missing(std::string_view command, std::string_view key) {
  return fmt::format("missing required key `{}` for command `{}`", key, command);
}

std::string invalid(std::string_view command, std::string_view key, const Json& value, std::string_view expected) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, json::invalid_type(value, expected));
}

// A JSON integer from 0 to `most`, whichever way the parser stored it.
std::optional<std::uint64_t> whole_number(const Json& value, std::uint64_t most) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number <= most) return number;
  } else if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // The sign is tested before the cast, since -1 would turn into the largest 64-bit number.
    // Anything not stored as an integer, such as 3.0 or "3", ends up as nullopt.
    if (number >= 0 && static_cast<std::uint64_t>(number) <= most) return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

Result<ResourceTable::Rid> rid_of(std::string_view command, const Json& args) {
  const auto found = args.find("rid");
  if (found == args.end()) return fail(missing(command, "rid"));
  // Bounded by the handle type's own maximum, so the cast below cannot cut the number off.
  const auto rid = whole_number(*found, std::numeric_limits<ResourceTable::Rid>::max());
  if (!rid) return fail(invalid(command, "rid", *found, "a resource handle"));
  return static_cast<ResourceTable::Rid>(*rid);
}

// "timeout" in milliseconds, optional (null counts as absent).
Result<std::optional<milliseconds>> timeout_of(std::string_view command, const Json& args) {
  const auto found = args.find("timeout");
  if (found == args.end() || found->is_null()) return std::optional<milliseconds>();
  // A day is far beyond any sensible deadline; the bound keeps the value inside libcurl's long.
  constexpr std::uint64_t longest = 24ull * 3600 * 1000;
  const auto timeout = whole_number(*found, longest);
  // Zero is refused instead of being taken as "no limit"; leaving the key out is the way to ask
  // for none.
  if (!timeout || *timeout == 0) return fail(invalid(command, "timeout", *found, "a positive number of milliseconds"));
  return std::optional<milliseconds>(milliseconds(*timeout));
}

constexpr std::string_view already_installed = "This update has already been installed.";
// The install's own refusals, in the page's language: the update row shows them.
constexpr std::string_view installed_before = "这个更新已经安装过了。";
constexpr std::string_view unknown_update = "找不到这个更新，请重新检查更新。";
// The answer when an exception ends a command or no worker could be started.
constexpr std::string_view unfinished = "更新操作未完成，请重试。";

Json progress_event(ResourceTable::Rid rid, std::string_view event) {
  return Json{{"rid", rid}, {"event", event}};
}

}  // namespace

// What the command bodies work on. Each worker task holds a shared_ptr to it, so it lives until
// the last task is done.
struct Commands::Shared {
  Setup setup;
  Host host;
  std::shared_ptr<ResourceTable> resources;

  // Whether this user may replace the running executable.
  Status replaceable() const { return updater::replaceable(setup.executable, setup.judged_as); }

  // The update the command's "rid" names, with that handle. A handle that names none fails with the
  // table's message, or with `unknown` when given.
  Result<std::pair<ResourceTable::Rid, std::shared_ptr<Update>>> update_of(std::string_view command, const Json& args,
                                                                         std::string_view unknown = {}) {
    // A missing or malformed "rid" keeps its own message even when `unknown` is given; that one
    // replaces only the failed lookup.
    auto rid = rid_of(command, args);
    if (!rid) return fail(rid.error());
    auto update = resources->get<Update>(*rid);
    if (!update) return fail(unknown.empty() ? update.error() : std::string(unknown));
    // The shared_ptr goes back with the handle, so the update stays alive for the caller even if
    // the page closes the handle meanwhile.
    return std::pair(*rid, std::move(*update));
  }

  // Runs on a worker: the events go to the page through the main loop, in order, before the answer.
  Result<Json> download(std::string_view command, const Json& args) {
    auto found = update_of(command, args);
    if (!found) return fail(found.error());
    auto timeout = timeout_of(command, args);
    if (!timeout) return fail(timeout.error());
    const auto& [rid, update] = *found;
    {
      // Held only to test and set the flags, not during the transfer. A second download or an
      // install that arrives meanwhile is therefore refused at once instead of waiting for the
      // lock.
      std::lock_guard held(update->mutex);
      if (update->installed) return fail(std::string(already_installed));
      if (update->downloading) return fail("This update is already being downloaded.");
      update->downloading = true;
    }
    // The posted function runs later, so it owns copies of the emitter and the payload and refers
    // to nothing in this call.
    auto send = [this](Json payload) {
      host.post([emit = host.emit, payload = std::move(payload)] {
        if (emit) emit(download_event, payload);
      });
    };
    Progress progress{
        .started =
            [&](std::optional<std::uint64_t> total) {
              Json event = progress_event(rid, "started");
              // The length is null when the total size is not known.
              event["contentLength"] = total ? Json(*total) : Json(nullptr);
              send(std::move(event));
            },
        .chunk =
            [&](std::size_t length) {
              Json event = progress_event(rid, "progress");
              event["chunkLength"] = length;
              send(std::move(event));
            },
        .finished = [&] { send(progress_event(rid, "finished")); },
    };
    auto downloaded = update->updater.download(update->release, *timeout, progress);
    std::lock_guard held(update->mutex);
    update->downloading = false;
    // A failure leaves the file of an earlier successful download in place, so that one can still
    // be installed.
    if (!downloaded) return fail(downloaded.error());
    update->downloaded = std::move(*downloaded);
    return Json(nullptr);
  }

  Result<Json> install(std::string_view command, const Json& args) {
    auto found = update_of(command, args, unknown_update);
    if (!found) return fail(found.error());
    Update& update = *found->second;
    // Held throughout, so no download can replace the file while it is copied.
    std::lock_guard held(update.mutex);
    // Tested before the missing file, because a successful install drops the file: a second
    // attempt would otherwise be told that nothing was downloaded.
    if (update.installed) return fail(std::string(installed_before));
    if (update.downloading) return fail("更新仍在下载，请稍后再安装。");
    if (!update.downloaded) return fail("更新还没有下载，无法安装。");
    auto installed = updater::install(*update.downloaded, setup.executable, setup.judged_as);
    // On failure the file and the flags stay as they were, so the install can be tried again
    // without another download.
    if (!installed) return fail(installed.error());
    update.installed = true;
    update.downloaded.reset();
    return Json(nullptr);
  }

  Result<Json> check(std::string_view command, const Json& args) {
    auto timeout = timeout_of(command, args);
    if (!timeout) return fail(timeout.error());
    auto updater = Updater::build(setup.settings, *timeout);
    if (!updater) return fail(updater.error());
    auto found = updater->check();
    if (!found) return fail(found.error());
    // No newer release is a success with a null answer, not an error.
    if (!*found) return Json(nullptr);
    Release release = std::move(**found);
    // Filled in before the release is moved into the table. The 0 holds the place of the handle,
    // which is known only once keep() has returned.
    Json answer{{"rid", 0},
                {"currentVersion", release.current_version},
                {"version", release.version},
                {"date", release.date ? Json(*release.date) : Json(nullptr)},
                {"body", release.notes ? Json(*release.notes) : Json(nullptr)},
                {"rawJson", release.raw},
                {"installable", static_cast<bool>(replaceable())}};
    auto rid = keep(*resources, std::move(*updater), std::move(release));
    if (!rid) return fail(rid.error());
    answer["rid"] = *rid;
    return answer;
  }
};

// The same table goes to both the object and Shared: close works on it from here, the worker
// bodies through Shared.
Commands::Commands(Setup setup, Host host) : resources_(std::make_shared<ResourceTable>()) {
  shared_ = std::make_shared<Shared>(Shared{std::move(setup), std::move(host), resources_});
}

// Blocks until the running commands are through, before the members are destroyed.
Commands::~Commands() { workers_->wait_idle(); }

std::span<const std::string_view> Commands::names() { return updater_names; }

bool Commands::handles(std::string_view name) {
  for (std::string_view known : updater_names) {
    if (known == name) return true;
  }
  return false;
}

Status Commands::replaceable() const { return shared_->replaceable(); }

// Turns an exception from run() into an ordinary failed reply. run() gets its own copy of `reply`,
// so this one is still usable in the handler.
void Commands::handle(std::string_view name, const Json& args, Reply reply) {
  try {
    // Arguments that are not an object count as an empty one, so a command reports its missing key
    // as usual.
    run(name, args.is_object() ? args : Json::object(), reply);
  } catch (...) {
    reply(fail(std::string(unfinished)));
  }
}

void Commands::run(std::string_view name, const Json& args, Reply reply) {
  if (name == "plugin:resources|close") {
    auto rid = rid_of(name, args);
    if (!rid) return reply(fail(rid.error()));
    Status closed = resources_->close(*rid);
    return reply(closed ? Result<Json>(Json(nullptr)) : fail(closed.error()));
  }
  if (name == "plugin:process|restart") {
    // Restarting is optional for the host; without a function for it the command fails with a
    // message.
    Status restarted = shared_->setup.restart ? shared_->setup.restart()
                                              : fail("The application cannot be restarted from here.");
    return reply(restarted ? Result<Json>(Json(nullptr)) : fail(restarted.error()));
  }
  // Stays null for a name that is none of the three, which is then refused before a worker is
  // started.
  Result<Json> (Shared::*body)(std::string_view, const Json&) = nullptr;
  if (name == "plugin:updater|check") body = &Shared::check;
  if (name == "plugin:updater|download") body = &Shared::download;
  if (name == "plugin:updater|install") body = &Shared::install;
  if (body == nullptr) return reply(fail(fmt::format("{} not allowed", name)));
  // The name and arguments are copied because the caller's may be gone by the time the worker
  // runs.
  auto task = [shared = shared_, body, command = std::string(name), args = Json(args), reply] {
    Result<Json> answer = fail(std::string(unfinished));
    try {
      answer = ((*shared).*body)(command, args);
    } catch (...) {
      // answered with the fallback above
    }
    // Posted like the progress events of a download, and after them, so the page sees those first.
    shared->host.post([reply, answer = std::move(answer)] { reply(answer); });
  };
  // The task took a copy of `reply`, so the failure can still be answered here.
  if (!Workers::start(workers_, std::move(task))) reply(fail(std::string(unfinished)));
}

Result<ResourceTable::Rid> keep(ResourceTable& table, Updater updater, Release release) {
  return table.add(std::make_shared<Update>(std::move(updater), std::move(release)));
}

}  // namespace velkaris::updater
