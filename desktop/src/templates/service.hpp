#pragma once
// The template service: the built-in templates carried in the program, the answers of the configuration
// service ("cached") and the answers chosen for use ("selected"), kept in "templates-v2.json" in the
// cache folder, and the choice of a template for a template request.
// Not thread-safe: its owner (the matching service, behind the application's asynchronous lock) makes
// sure one caller at a time uses it. refresh blocks on the network.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "network/client.hpp"
#include "base/result.hpp"

namespace velkaris::templates {

namespace fs = std::filesystem;

inline constexpr std::string_view no_template = "没有匹配的配置模板，请选择 Codex 版本。";
inline constexpr std::string_view broken_builtin = "内置模板损坏。";

// The cache file's name inside the cache folder.
inline constexpr std::string_view cache_file = "templates-v2.json";
// Most entries either list holds.
inline constexpr std::size_t list_limit = 20;
// Most bytes of an answer of the configuration service.
inline constexpr std::size_t answer_limit = 262'144;
// The configuration service's path below its base address.
inline constexpr std::string_view resolve_path = "/config/v1/resolve";

// The exact bytes of the built-in templates document.
std::string_view builtin_document();

// A list of answers ({"schemaVersion", "release", "request", "template"}), oldest first.
using List = std::vector<json::Json>;

// What loading gives: the parsed built-in document and the two lists of the cache file.
struct Loaded {
  json::Json builtin;
  List cached;
  List selected;
};

// The built-in document parsed and checked: broken_builtin when `text` is not JSON or has no
// "templates" array; the validation refusal for the first template that fails it.
Result<json::Json> load_builtin(std::string_view text = builtin_document());

// The two lists read from the cache file in `cache_dir`, each entry filtered (bad requests, invalid
// answers and releases below `builtin_release` dropped; a list that is not an array of 1 to 20 entries
// is left empty). Never fails: a missing, unreadable or damaged file gives two empty lists.
Loaded load_cache(const fs::path& cache_dir, const json::Json& builtin);

// Setup's loading: makes `cache_dir` owner-only (its message), loads the built-in document (its
// messages), then the cache. Writes nothing.
Result<Loaded> load(const fs::path& cache_dir, std::string_view builtin_text = builtin_document());

// How the template request reaches the configuration service.
struct Remote {
  std::string base_address;  // e.g. "https://config.velkaris.app"; resolve_path is appended
  std::chrono::milliseconds connect_timeout = network::Limits{}.connect;
  // No byte moving for this long aborts the request (a failed attempt).
  std::chrono::milliseconds stall_timeout = network::Limits{}.stall;
  // Nor may the request take longer than this from its start, however the service sends its answer.
  std::chrono::milliseconds total_timeout = network::Limits{}.total;
};

class Service {
 public:
  // Starts with no attempt made and offline false.
  Service(fs::path cache_dir, Loaded loaded, network::Client client, Remote remote);

  // The first entry of `list` whose "request" equals `request` (JSON equality), or null.
  static const json::Json* find(const List& list, const json::Json& request);
  // Drops the entries for the same request, appends `entry`, then drops the oldest beyond list_limit.
  static void insert(List& list, json::Json entry);

  // The answer of the built-in templates to `request` ("template" null when two candidates tie).
  json::Json bundled(const json::Json& request) const;
  // A copy of the template to use for `request` (selected, else cached, else built-in answer), or
  // no_template (also when the cached answer for it has a null template).
  Result<json::Json> current(const json::Json& request) const;
  // Writes {"cached", "selected"} compactly with mode 0600; the write's message on failure. The lists in
  // memory stay as they are either way.
  Status save() const;

  // Asks the configuration service for `request` and keeps an acceptable answer in the cached list
  // (saved). Never fails: any failure only sets offline (an unchanged cache); success clears it.
  // The last attempt becomes `now` either way.
  void refresh(const json::Json& request, std::chrono::nanoseconds now);

  List& cached() { return cached_; }
  const List& cached() const { return cached_; }
  List& selected() { return selected_; }
  const List& selected() const { return selected_; }
  const json::Json& builtin() const { return builtin_; }
  // The built-in document's "release".
  std::int64_t release() const;
  bool offline() const { return offline_; }
  // The monotonic time of the last attempt, none before the first.
  std::optional<std::chrono::nanoseconds> last_refresh() const { return last_refresh_; }
  // The https-only client, shared with other network work of the Codex side.
  const network::Client& client() const { return client_; }
  const fs::path& cache_dir() const { return cache_dir_; }

 private:
  // The accepted answer, or nothing when the attempt failed.
  std::optional<json::Json> ask(const json::Json& request) const;
  bool acceptable(const json::Json& answer, const json::Json& request) const;

  fs::path cache_dir_;
  List cached_;
  List selected_;
  json::Json builtin_;
  std::optional<std::chrono::nanoseconds> last_refresh_;
  network::Client client_;
  bool offline_ = false;
  Remote remote_;
};

}  // namespace velkaris::templates
