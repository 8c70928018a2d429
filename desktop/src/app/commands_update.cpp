// The system's own update check: the shell's updater with the release feed as its one endpoint; and the
// shell's updater commands in the command table.

#include <chrono>

#include "app/commands.hpp"
#include "settings/settings.hpp"
#include "updater/commands.hpp"
#include "base/url.hpp"

namespace velkaris::app {

using json::Json;

updater::Settings update_settings(const Overrides& overrides) {
  updater::Settings updates;
  updates.endpoint = overrides.update_endpoint.value_or(std::string(settings::update_endpoint));
  updates.public_key = overrides.update_public_key.value_or(std::string(settings::update_public_key));
  updates.current_version = std::string(settings::version);
  updates.target = std::string(settings::update_target);
  updates.arch = std::string(settings::update_arch);
  updates.test_ca_file = overrides.extra_ca_file;
  return updates;
}

void add_updater_commands(CommandTable& table, std::shared_ptr<updater::Commands> updates) {
  for (std::string_view name : updater::Commands::names()) {
    table.add(name, [updates, name](const Json& args, Reply reply) { updates->handle(name, args, std::move(reply)); });
  }
}

void use_updater(Shell& shell, const std::shared_ptr<updater::Commands>& updates) {
  shell.resources = updates->resources();
  shell.replaceable = [updates] { return updates->replaceable(); };
}

namespace commands {

// The requests of this check wait at most this long each.
constexpr std::chrono::seconds check_timeout{15};

Result<Json> check_github_update(Context& context, const Args& args) {
  updater::Settings updates = update_settings(context.overrides);
  updates.endpoint = context.overrides.update_feed.value_or(std::string(settings::release_feed));
  if (!url::parse(updates.endpoint)) return fail("Invalid GitHub update endpoint");
  auto updater = updater::Updater::build(std::move(updates), check_timeout);
  if (!updater) return fail(updater.error());
  auto found = updater->check();
  if (!found) return fail(found.error());
  if (!*found) return Json(nullptr);
  const auto expected = args.optional<std::string>("expectedVersion");
  if (expected && *expected != (*found)->version) return Json(nullptr);

  updater::Release release = std::move(**found);
  Json answer{{"currentVersion", release.current_version},
              {"version", release.version},
              {"body", release.notes ? Json(*release.notes) : Json(nullptr)},
              {"rawJson", release.raw}};
  if (!context.shell.resources) return fail("This window cannot hold a found update.");
  auto rid = updater::keep(*context.shell.resources, std::move(*updater), std::move(release));
  if (!rid) return fail(rid.error());
  answer["rid"] = *rid;
  // Whether this user may replace the executable, so the page offers no install that must fail.
  answer["installable"] = !context.shell.replaceable || static_cast<bool>(context.shell.replaceable());
  return answer;
}

}  // namespace commands
}  // namespace velkaris::app
