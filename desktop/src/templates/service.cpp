/*
 * Chooses the configuration template for a request from three sources: answers fetched from a
 * remote service, stored selections, and the built-in document. load() validates the built-in text
 * and then reads the cache file, whose entries must pass validate_response() like a fresh answer;
 * the result feeds the Service constructor. current() picks from memory, while refresh() asks the
 * service over HTTP, stores an acceptable answer and writes both lists back through save(). No
 * method here takes a lock of its own, so callers must keep refresh() from overlapping with
 * current() or another refresh().
 */
#include "templates/service.hpp"

#include <algorithm>
#include <utility>

#include "config/files.hpp"
#include "network/bounded_json.hpp"
#include "base/semver.hpp"
#include "templates/rules.hpp"
#include "versions/version_text.hpp"

namespace velkaris::templates {

namespace {

bool is_text(const json::Json& value) { return value.is_string(); }

// The value under `key`, or null when `value` is no object or lacks the key (const access to a
// missing key is not allowed by the JSON library).
const json::Json& field(const json::Json& value, const char* key) {
  // A static null gives the returned reference something lasting to point at; otherwise it points
  // into `value`, which must outlive it.
  static const json::Json none = nullptr;
  if (!value.is_object()) return none;
  auto it = value.find(key);
  return it == value.end() ? none : *it;
}

// A target of a request read back from the cache file.
bool cached_target(const json::Json& target) {
  if (!exact(target, {"kind", "runtimeVersion", "appVersion"}) || !target.contains("kind")) return false;
  const auto& kind = target["kind"];
  if (kind != "cli" && kind != "desktop") return false;
  if (target.contains("runtimeVersion")) {
    const auto& runtime = target["runtimeVersion"];
    // The runtime version may be absent or null; matches() then accepts only a default template
    // for this request.
    if (!runtime.is_null() && !(is_text(runtime) && semver::is_canonical(runtime.get<std::string>()))) return false;
  }
  if (target.contains("appVersion")) {
    const auto& app = target["appVersion"];
    if (kind != "desktop" || !is_text(app) || !versions::app_parts(app.get<std::string>())) return false;
  }
  return true;
}

// The request of a cache entry: only the keys and values the system itself ever sends.
bool cached_request(const json::Json& request) {
  if (!exact(request, {"targets", "clientVersion"})) return false;
  if (request.contains("clientVersion")) {
    const auto& client = request["clientVersion"];
    if (!is_text(client) || !semver::is_canonical(client.get<std::string>())) return false;
  }
  if (!request.contains("targets")) return false;
  const auto& targets = request["targets"];
  return targets.is_array() && targets.size() <= list_limit && std::ranges::all_of(targets, cached_target);
}

// The release of an answer when it is a whole number.
std::optional<std::int64_t> release_of(const json::Json& entry) {
  if (!entry.is_object() || !entry.contains("release") || !entry["release"].is_number_integer()) return std::nullopt;
  return entry["release"].get<std::int64_t>();
}

// A list of the wrong type or size is dropped whole, whereas a bad entry is skipped and its
// neighbours stay. File order is kept because insert() treats the front as the oldest.
List cached_list(const json::Json& file, const char* key, std::int64_t builtin_release) {
  List kept;
  const auto& list = field(file, key);
  if (!list.is_array() || list.empty() || list.size() > list_limit) return kept;
  for (const auto& entry : list) {
    if (!entry.is_object() || !entry.contains("request")) continue;
    const auto& request = entry["request"];
    // The entry is validated against its own request, so the echo test holds by itself; what
    // counts is the format and whether the template matches.
    if (!cached_request(request) || !validate_response(entry, request)) continue;
    auto release = release_of(entry);
    // An answer older than the built-in document is not used: with release 7 built in, 6 is
    // dropped and 7 kept.
    if (!release || *release < builtin_release) continue;
    kept.push_back(entry);
  }
  return kept;
}

std::int64_t release_field(const json::Json& builtin) { return release_of(builtin).value_or(0); }

std::optional<semver::Version> version_of(const json::Json& tmpl) {
  if (!tmpl.contains("version") || !tmpl["version"].is_string()) return std::nullopt;
  return semver::parse(tmpl["version"].get<std::string>());
}

bool same_text(const json::Json& a, const json::Json& b, const char* key) {
  return a.contains(key) && b.contains(key) && a[key] == b[key];
}

}  // namespace

Result<json::Json> load_builtin(std::string_view text) {
  auto document = json::parse(text);
  if (!document || !document->is_object() || !document->contains("templates") || !(*document)["templates"].is_array())
    return fail(std::string(broken_builtin));
  for (const auto& tmpl : (*document)["templates"]) {
    if (auto valid = validate(tmpl); !valid) return fail(valid.error());
  }
  return std::move(*document);
}

Loaded load_cache(const fs::path& cache_dir, const json::Json& builtin) {
  // Filled first so that the early returns below still hand back the built-in document with empty
  // lists; an unreadable cache is not an error.
  Loaded loaded{builtin, {}, {}};
  auto content = config::read(cache_dir / cache_file);
  if (!content || !*content) return loaded;
  auto file = json::parse(**content);
  if (!file || !file->is_object()) return loaded;
  const auto release = release_field(builtin);
  loaded.cached = cached_list(*file, "cached", release);
  loaded.selected = cached_list(*file, "selected", release);
  return loaded;
}

Result<Loaded> load(const fs::path& cache_dir, std::string_view builtin_text) {
  if (auto made = config::private_dir(cache_dir); !made) return fail(made.error());
  auto builtin = load_builtin(builtin_text);
  if (!builtin) return fail(builtin.error());
  return load_cache(cache_dir, *builtin);
}

Service::Service(fs::path cache_dir, Loaded loaded, network::Client client, Remote remote)
    : cache_dir_(std::move(cache_dir)),
      cached_(std::move(loaded.cached)),
      selected_(std::move(loaded.selected)),
      builtin_(std::move(loaded.builtin)),
      client_(std::move(client)),
      remote_(std::move(remote)) {}

const json::Json* Service::find(const List& list, const json::Json& request) {
  for (const auto& entry : list) {
    if (entry.contains("request") && json::equal(entry["request"], request)) return &entry;
  }
  return nullptr;
}

void Service::insert(List& list, json::Json entry) {
  const json::Json request = field(entry, "request");
  // Removing equal requests first leaves one entry for this request and moves a renewed one to the
  // back, so the erase at the front hits the entry stored longest ago.
  std::erase_if(list, [&](const json::Json& old) { return old.contains("request") && json::equal(old["request"], request); });
  list.push_back(std::move(entry));
  if (list.size() > list_limit) list.erase(list.begin());
}

std::int64_t Service::release() const { return release_field(builtin_); }

// Builds an answer in the same shape as the service's. Matching non-default templates come first;
// the first default serves only when none matches, and is not put through matches() itself.
json::Json Service::bundled(const json::Json& request) const {
  std::vector<const json::Json*> candidates;
  const json::Json* fallback = nullptr;
  for (const auto& tmpl : field(builtin_, "templates")) {
    const bool is_default = tmpl.contains("default") && tmpl["default"] == true;
    if (is_default && !fallback) fallback = &tmpl;
    if (!is_default && matches(tmpl, request)) candidates.push_back(&tmpl);
  }
  json::Json chosen = nullptr;
  if (!candidates.empty()) {
    // Highest version first; equal versions (and unreadable ones, last) keep document order.
    std::ranges::stable_sort(candidates, [](const json::Json* a, const json::Json* b) {
      auto va = version_of(*a);
      auto vb = version_of(*b);
      // A readable version sorts before an unreadable one, and two unreadable ones rank equal,
      // which gives the sort the consistent ordering it requires.
      if (!va || !vb) return va.has_value() && !vb.has_value();
      return semver::compare(*va, *vb) > 0;
    });
    // Two top candidates of the same version leave no clear winner, so the template stays null and
    // the default is not tried: matches at 1.0.4 and 1.0.4 give null, 1.0.4 and 1.0.3 give 1.0.4.
    const bool tie = candidates.size() >= 2 && same_text(*candidates[0], *candidates[1], "version");
    if (!tie) chosen = *candidates[0];
  } else if (fallback) {
    chosen = *fallback;
  }
  json::Json answer = json::Json::object();
  answer["schemaVersion"] = 1;
  answer["release"] = field(builtin_, "release");
  answer["request"] = request;
  answer["template"] = std::move(chosen);
  return answer;
}

// A cached answer with a null template is decisive, even over a selection. Otherwise a selection
// wins over a cached answer, and the built-in document serves when neither list knows the request.
Result<json::Json> Service::current(const json::Json& request) const {
  const json::Json* cached = find(cached_, request);
  if (cached && field(*cached, "template").is_null()) return fail(std::string(no_template));
  const json::Json* chosen = find(selected_, request);
  if (!chosen) chosen = cached;
  json::Json built;
  if (!chosen) {
    built = bundled(request);
    chosen = &built;
  }
  const auto& tmpl = field(*chosen, "template");
  if (tmpl.is_null()) return fail(std::string(no_template));
  return tmpl;
}

Status Service::save() const {
  json::Json file = json::Json::object();
  file["cached"] = json::Json(cached_);
  file["selected"] = json::Json(selected_);
  return config::atomic_write(cache_dir_ / cache_file, json::dump(file), 0600);
}

void Service::refresh(const json::Json& request, std::chrono::nanoseconds now) {
  bool kept = false;
  if (auto answer = ask(request)) {
    // Kept to undo the insert: if save() fails, memory goes back to its former state instead of
    // holding an answer the file lacks.
    const List before = cached_;
    insert(cached_, std::move(*answer));
    kept = save().has_value();
    if (!kept) cached_ = before;
  }
  // A failed save sets offline_ just as a failed request does, and the time is recorded either
  // way.
  offline_ = !kept;
  last_refresh_ = now;
}

std::optional<json::Json> Service::ask(const json::Json& request) const {
  network::Request post;
  post.method = network::Method::post;
  post.url = remote_.base_address + std::string(resolve_path);
  post.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
  post.body = json::dump(request);
  post.body_limit = answer_limit;
  // A peer that accepts and then says nothing, or trickles its answer, must not hold the caller's lock
  // for long: a stall or an answer past the whole request's limit is a failed attempt like any other.
  post.limit({remote_.connect_timeout, remote_.stall_timeout, remote_.total_timeout});
  auto reply = client_.send(post);
  if (!reply || (reply->status != 200 && reply->status != 404)) return std::nullopt;
  auto answer = network::bounded_json(*reply);
  if (!answer || !answer->is_object()) return std::nullopt;
  const bool no_template = field(*answer, "template").is_null();
  // Status and body must agree: 404 goes with a null template, 200 with a real one. A missing
  // template also reads as null here, but validate_response() refuses it later.
  if (no_template != (reply->status == 404)) return std::nullopt;
  if (!acceptable(*answer, request)) return std::nullopt;
  return std::move(*answer);
}

bool Service::acceptable(const json::Json& answer, const json::Json& request) const {
  if (!validate_response(answer, request)) return false;
  const auto release = release_of(answer);
  if (!release || *release < this->release()) return false;
  for (const List* list : {&cached_, &selected_}) {
    for (const auto& entry : *list) {
      if (!entry.contains("request") || !json::equal(entry["request"], request)) continue;
      const auto known = release_of(entry);
      // Releases may not go backwards for a request: with 9 held, 8 is refused.
      if (!known || *release < *known) return false;
      // At an equal release the answer must equal the stored one, so changed content needs a
      // higher release.
      if (*release == *known && !json::equal(answer, entry)) return false;
    }
  }
  const auto& tmpl = field(answer, "template");
  if (tmpl.is_null()) return true;
  // One id and version must always name the same content, wherever the template was seen.
  const auto sum = digest(tmpl);
  auto clashes = [&](const json::Json& known) {
    // The digest covers the whole template, so a changed setting under the same id and version is
    // a clash, while a new version is not.
    return !known.is_null() && same_text(known, tmpl, "id") && same_text(known, tmpl, "version") &&
           digest(known) != sum;
  };
  if (std::ranges::any_of(field(builtin_, "templates"), clashes)) return false;
  // Unlike the loop above, this one takes in entries for other requests, because one template can
  // answer several.
  for (const List* list : {&cached_, &selected_}) {
    for (const auto& entry : *list) {
      if (clashes(field(entry, "template"))) return false;
    }
  }
  return true;
}

}  // namespace velkaris::templates
