/*
 * Decides which template a Codex configuration is written from, keeping the template in use apart
 * from the newest one known. A refresh runs detection, pins a template for the resulting request,
 * asks the configuration service when due, and reports both templates as one status. The request
 * derived from the installations in use is the key into the selected, cached and bundled templates
 * alike. A newer cached template replaces the pinned one only when the caller adopts it, and
 * current() then checks that the installations can use the pinned one.
 */
#include "matching/service.hpp"

#include <algorithm>
#include <utility>

#include "base/semver.hpp"
#include "templates/rules.hpp"

namespace velkaris::matching {

namespace {

using templates::List;

// The "template" of an answer, or null.
json::Json template_of(const json::Json* answer) {
  if (!answer || !answer->is_object() || !answer->contains("template")) return nullptr;
  return (*answer)["template"];
}

std::optional<semver::Version> version_of(const json::Json& tmpl) {
  if (!tmpl.is_object() || !tmpl.contains("version") || !tmpl["version"].is_string()) return std::nullopt;
  return semver::parse(tmpl["version"].get<std::string>());
}

// False when either side lacks a readable version, so a null or malformed template never shows up
// as an update.
bool newer(const json::Json& latest, const json::Json& in_use) {
  auto a = version_of(latest);
  auto b = version_of(in_use);
  return a && b && semver::compare(*a, *b) > 0;
}

// Whether every installation has a runtime version of at least 0.156.0.
bool native_capable(const std::vector<versions::Installation>& used) {
  // A runtime of 0.155.9 fails and 0.156.0 passes, since equality counts. One missing or
  // unreadable version fails the whole set, but an empty set passes, as all_of does on an empty
  // range.
  static const semver::Version minimum{0, 156, 0, {}, {}};
  return std::ranges::all_of(used, [](const versions::Installation& installation) {
    if (!installation.runtime_version) return false;
    auto version = semver::parse(*installation.runtime_version);
    return version && semver::compare(*version, minimum) >= 0;
  });
}

// Adds `entry` to `list` and saves; a failed save puts the list back and passes the message on.
Status insert_saved(templates::Service& service, List& list, json::Json entry) {
  // Copies the whole list because insert may replace an existing entry, which removing the new one
  // would not bring back. The entry comes in by value, so changing the list cannot disturb it.
  List before = list;
  templates::Service::insert(list, std::move(entry));
  auto saved = service.save();
  if (!saved) list = std::move(before);
  return saved;
}

}  // namespace

// Members are initialised in their declared order, so settings.remote is read for templates_
// before settings is moved into settings_. Declaring settings_ ahead of templates_ would make that
// read come after the move.
Service::Service(fs::path cache_dir, templates::Loaded loaded, network::Client client, versions::Detector detector,
                 Settings settings)
    : detector_(std::move(detector)),
      templates_(std::move(cache_dir), std::move(loaded), std::move(client), settings.remote),
      settings_(std::move(settings)) {}

Result<std::vector<versions::Installation>> Service::in_use() const {
  return versions::select(detector_.installations, detector_.selection);
}

Result<json::Json> Service::request() const {
  auto used = in_use();
  if (!used) return fail(used.error());
  return versions::request(*used);
}

Result<json::Json> Service::refresh(const std::optional<versions::Selection>& selection, bool force,
                                    bool adopt_latest) {
  auto changed = detector_.refresh(selection, force, settings_.places);
  if (!changed) return fail(changed.error());

  auto used = in_use();
  if (!used) return fail(used.error());
  const json::Json request = versions::request(*used);

  // The first refresh for a set of installations pins the template they use from then on.
  auto& selected = templates_.selected();
  // Pins before the service is asked: a newer template that arrives below is then reported as an
  // update instead of silently becoming the one in use. An already cached answer is preferred to
  // the bundled one.
  if (!templates::Service::find(selected, request)) {
    const json::Json* cached = templates::Service::find(templates_.cached(), request);
    templates::Service::insert(selected, cached ? *cached : templates_.bundled(request));
    if (auto saved = templates_.save(); !saved) return fail(saved.error());
  }

  // Measured on uptime, so a change of the wall clock does not matter. With a last attempt at 1000
  // s, an unforced, unchanged call at 1300 s does not ask yet, because the age must exceed 300 s.
  const auto now = settings_.clock.uptime();
  const auto last = templates_.last_refresh();
  if (force || *changed || !last || now - *last > ask_interval) templates_.refresh(request, now);

  if (adopt_latest) {
    // Being offline fails adoption even when a cached answer exists, since that answer may be out
    // of date.
    if (templates_.offline()) return fail(std::string(offline_message));
    // Looked up afresh because the refresh above may have changed the cache. The bundled template
    // is not a candidate here: no cached answer, or one whose template is null, means there is
    // nothing to adopt.
    const json::Json* cached = templates::Service::find(templates_.cached(), request);
    if (!cached || template_of(cached).is_null()) return fail(std::string(no_update));
    if (auto saved = insert_saved(templates_, selected, *cached); !saved) return fail(saved.error());
  }
  return status(request, *used);
}

json::Json Service::status(const json::Json& request, const std::vector<versions::Installation>& used) const {
  auto current = templates_.current(request);
  json::Json in_use = current ? std::move(*current) : json::Json(nullptr);
  const json::Json* cached = templates::Service::find(templates_.cached(), request);
  // The bundled template stands in only when no answer is cached. A cached {"template": null}
  // stays null, which sets needsSelection and rules out an update.
  json::Json latest = cached ? template_of(cached) : templates_.bundled(request)["template"];

  json::Json installations = json::Json::array();
  // Lists what was detected, not just the installations in use, so the page can offer the others
  // for selection; modelClientVersion comes from those in use.
  for (const auto& installation : detector_.installations) installations.push_back(versions::to_json(installation));
  auto client = versions::client_version(used);

  json::Json status = json::Json::object();
  status["template"] = templates::metadata(in_use);
  status["latestTemplate"] = templates::metadata(latest);
  status["templateUpdateAvailable"] = newer(latest, in_use);
  status["offline"] = templates_.offline();
  status["needsSelection"] = in_use.is_null() || latest.is_null();
  status["installations"] = std::move(installations);
  status["selection"] = versions::to_json(detector_.selection);
  status["modelClientVersion"] = client ? json::Json(*client) : json::Json(nullptr);
  return status;
}

Result<json::Json> Service::current() const {
  auto used = in_use();
  if (!used) return fail(used.error());
  auto tmpl = templates_.current(versions::request(*used));
  if (!tmpl) return tmpl;
  if (templates::native_catalog(*tmpl) && !native_capable(*used)) return fail(std::string(native_unsupported));
  return tmpl;
}

}  // namespace velkaris::matching
