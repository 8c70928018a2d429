/*
 * Points Claude Desktop at a gateway by changing four JSON files as one unit, and reads the
 * resulting state back. A change is prepared wholly in memory: the input is validated, the files
 * are read and parsed, the managed keys are merged in and the new texts rendered. Only then is a
 * snapshot of the old and new bytes saved, and the files replaced one after another. The same
 * snapshot serves to notice edits by others before each replacement and to undo the earlier
 * replacements when a later one fails. Inspection takes no part in this and tolerates missing or
 * ill-typed values.
 */
#include "claude_desktop/store.hpp"
#include "base/messages.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "claude/settings.hpp"
#include "claude_desktop/models.hpp"
#include "config/validators.hpp"
#include "platform/platform.hpp"

namespace velkaris::claude_desktop {

namespace {

using json::Json;

constexpr std::string_view not_json_message = "Claude 桌面版配置不是有效的 JSON，未修改任何文件。";
constexpr std::string_view not_object_message = "Claude 桌面版配置必须是 JSON 对象。";
constexpr std::string_view too_many_models_message = "桌面版模型列表最多支持 200 个模型。";
constexpr std::string_view key_needed_message = "请输入 API 密钥。";
constexpr std::string_view entries_message = "Claude 配置索引 entries 必须是数组。";
constexpr std::string_view render_message = "无法生成 Claude 桌面版配置。";
constexpr std::string_view too_large_message = "Claude 桌面版配置超过 2 MB。";
constexpr std::string_view snapshot_message = "无法生成桌面配置备份。";
constexpr std::string_view parent_message = "无法创建 Claude 配置目录。";
constexpr std::string_view undo_new_message = "无法撤销新建的 Claude 配置文件。";
constexpr std::string_view changed_again_message = "Claude 配置已改变，已保留当前文件及备份。";
constexpr std::string_view key_field = "inferenceGatewayApiKey";
constexpr std::string_view address_field = "inferenceGatewayBaseUrl";
// Owner read and write only: the library entry and the snapshots hold the API key in plain text.
constexpr mode_t file_mode = 0600;

// Positions in the array of Store::paths, and so also in Snapshot and in the order of writing.
// Changing one means changing the other.
enum File : std::size_t { entry_file, index_file, gateway_file, official_file };

// Stores bytes as numbers, so content that is not valid UTF-8 survives in a JSON snapshot. Without
// the cast a signed char would turn byte 195 into -61.
Json bytes_array(std::string_view bytes) {
  Json list = Json::array();
  for (const char c : bytes) list.push_back(static_cast<unsigned char>(c));
  return list;
}

const Json* member(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The result points into `object`, so it lasts only as long as that value stays in place; absent
// and non-string values both give null.
const std::string* text_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

bool flag_or_true(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value == nullptr || !value->is_boolean() ? true : value->get<bool>();
}

// Step 1 of a change: the connection's model first, then the listed ones without repeats, in order.
Result<std::vector<Json>> model_entries(std::string_view model, const Options& options) {
  std::vector<Json> entries;
  // The connection's model is required: if it is not a full Claude name the change stops here,
  // whatever the list holds.
  auto first = model_spec(model);
  if (!first) return fail(first.error());
  entries.push_back(std::move(*first));
  for (const std::string& name : options.models) {
    auto entry = model_spec(name);
    if (!entry) return fail(entry.error());
    // Compares names after the suffix was cut, so "claude-opus-4-1" and "claude-opus-4-1[1m]"
    // count as the same model and the first one met stays.
    const bool repeat = std::ranges::any_of(entries, [&](const Json& taken) { return taken["name"] == (*entry)["name"]; });
    if (!repeat) entries.push_back(std::move(*entry));
  }
  if (entries.size() >= 2) sort_entries(entries);
  // Counted after repeats are dropped, with the connection's own model included.
  if (entries.size() > max_models) return fail(too_many_models_message);
  if (options.context1m) {
    for (Json& entry : entries) entry["supports1m"] = true;
  }
  return entries;
}

// The managed keys of the library entry, in their order; the key is null while it stays the stored one.
Result<Json> managed_keys(const config::Connection& connection, const Options& options) {
  auto entries = model_entries(connection.model, options);
  if (!entries) return fail(entries.error());
  auto base = claude::endpoint(connection.base_url);
  if (!base) return fail(base.error());
  Json key = nullptr;
  // A key of nothing but white space counts as not given. It leaves null in the result, which
  // apply must replace with the stored key before merging.
  if (!config::trim_unicode_space(connection.api_key).empty()) {
    auto valid = config::key(connection.api_key);
    if (!valid) return fail(valid.error());
    key = std::move(*valid);
  }
  Json models = Json::array();
  for (Json& entry : *entries) models.push_back(std::move(entry));
  // One choice sets two keys together: hosts ["*"] with "allow", or no hosts with "block".
  // Store::inspect reads the same pair back, so both places must agree.
  const bool open = options.allow_all_websites;
  return Json{{"inferenceProvider", "gateway"},
              {"inferenceCredentialKind", "static"},
              {address_field, std::move(*base)},
              {key_field, std::move(key)},
              {"inferenceGatewayAuthScheme", "bearer"},
              {"inferenceModels", std::move(models)},
              {"modelDiscoveryEnabled", options.model_discovery},
              {"modelPrefer1mContext", options.context1m},
              {"coworkEgressAllowedHosts", open ? Json::array({"*"}) : Json::array()},
              {"builtinBrowserEnabled", true},
              {"builtinBrowserBlockedDomains", Json::array()},
              {"builtinBrowserDefaultDomainPolicy", open ? "allow" : "block"}};
}

// Adds or renames the element with our id and leaves the other elements, and further fields of our
// own, as they are. A missing "entries" is created; one of another type, null included, is refused
// rather than replaced.
Status point_index_at_entry(Json& index) {
  if (!index.contains("entries")) index["entries"] = Json::array();
  Json& entries = index["entries"];
  if (!entries.is_array()) return fail(entries_message);
  const auto own = std::ranges::find_if(entries, [](const Json& element) {
    const std::string* id = element.is_object() ? text_member(element, "id") : nullptr;
    return id != nullptr && *id == entry_id;
  });
  if (own != entries.end()) {
    (*own)["name"] = "Velkaris";
  } else {
    entries.push_back(Json{{"id", entry_id}, {"name", "Velkaris"}});
  }
  index["appliedId"] = entry_id;
  return {};
}

Result<std::string> render(const Json& doc) {
  std::string text;
  try {
    text = json::dump_pretty(doc);
  } catch (const std::exception&) {
    return fail(render_message);
  }
  // apply renders all four texts before it writes one, so an oversized result stops the change
  // with the files untouched.
  if (text.size() > config::max_file_size) return fail(too_large_message);
  return text;
}

Status write_snapshot(const fs::path& dir, const Snapshot& snapshot) {
  if (auto made = config::private_dir(dir); !made) return made;
  std::string text;
  try {
    text = serialise(snapshot);
  } catch (const std::exception&) {
    return fail(snapshot_message);
  }
  // A fresh random name for each change, so an earlier snapshot is not overwritten.
  return config::atomic_write(dir / (platform::uuid_v4(platform::system_random()) + ".json"), text, file_mode);
}

// Step 11 for one file: unchanged since it was read, its folder there, then the atomic replacement.
Status write_one(const Snapshot& snapshot, std::size_t i) {
  // Compares whole contents, not times or sizes. Absence is a value too: a file that was missing
  // and has since been created, even empty, counts as changed.
  auto now = config::read(snapshot.paths[i]);
  if (!now) return fail(now.error());
  if (*now != snapshot.before[i]) return fail(changed_message);
  const fs::path parent = snapshot.paths[i].parent_path();
  if (parent.empty()) return fail(messages::invalid_path);
  // Claude's own folders: the file-creation mask decides their mode, not this system.
  std::error_code ec;
  // An existing folder is no error for create_directories, and its return value would be false
  // then; hence the error code and the separate directory test.
  fs::create_directories(parent, ec);
  if (ec || !fs::is_directory(parent, ec)) return fail(parent_message);
  return config::atomic_write(snapshot.paths[i], snapshot.after[i], file_mode);
}

}  // namespace

// The three arrays run in parallel by file position. A file that did not exist has null under
// "before", while an empty one has [], so the two can be told apart.
std::string serialise(const Snapshot& snapshot) {
  Json paths = Json::array();
  Json before = Json::array();
  Json after = Json::array();
  for (std::size_t i = 0; i < snapshot.paths.size(); ++i) {
    paths.push_back(snapshot.paths[i].string());
    before.push_back(snapshot.before[i] ? bytes_array(*snapshot.before[i]) : Json(nullptr));
    after.push_back(bytes_array(snapshot.after[i]));
  }
  return json::dump(Json{{"paths", std::move(paths)}, {"before", std::move(before)}, {"after", std::move(after)}});
}

// An absent file starts as an empty object, so a first setup takes the same path as a later
// change. Anything present that is not a JSON object is refused, since merging would lose it.
Result<Json> document(const config::Content& bytes) {
  if (!bytes) return Json::object();
  // Numbers keep their own text: the files are rewritten whole.
  auto parsed = json::parse(*bytes, {.keep_number_text = true});
  if (!parsed) return fail(not_json_message);
  if (!parsed->is_object()) return fail(not_object_message);
  return parsed;
}

// Tells three states apart: the old content needs no work, our own new content is undone, and
// anything else was written by someone else and is kept. The old content is tested first, so a
// file whose rendering changed nothing counts as already restored.
Status restore_one(const Snapshot& snapshot, std::size_t index) {
  auto now = config::read(snapshot.paths[index]);
  if (!now) return fail(now.error());
  if (*now == snapshot.before[index]) return {};
  if (!*now || **now != snapshot.after[index]) return fail(changed_again_message);
  if (!snapshot.before[index]) {
    std::error_code ec;
    // fs::remove returns false without an error when the file is already gone; that counts as a
    // failed undo too.
    if (!fs::remove(snapshot.paths[index], ec) || ec) return fail(undo_new_message);
    return {};
  }
  return config::atomic_write(snapshot.paths[index], *snapshot.before[index], file_mode);
}

Store Store::of_profiles(const fs::path& support, const fs::path& working_dir) {
  return Store{support / "Claude", support / "Claude-3p", working_dir / "backups"};
}

std::array<fs::path, 4> Store::paths() const {
  const fs::path library = gateway_dir / "configLibrary";
  // The += lengthens the file name; a / would make ".json" a component of its own.
  fs::path entry = library / entry_id;
  entry += ".json";
  return {std::move(entry), library / "_meta.json", gateway_dir / "claude_desktop_config.json",
          official_dir / "claude_desktop_config.json"};
}

// On failure the caller gets the failing write's own message if all earlier files were put back,
// and rollback_failed_message if one was not. `before_check` may be empty; it gets the position of
// the file about to be compared and replaced.
Status Store::apply(const config::Connection& connection, const Options& options,
                    const std::function<void(std::size_t)>& before_check) const {
  auto managed = managed_keys(connection, options);
  if (!managed) return fail(managed.error());

  Snapshot snapshot{.paths = paths()};
  for (std::size_t i = 0; i < snapshot.paths.size(); ++i) {
    // These bytes are both the base of the edit and what write_one later compares with, so they
    // must come from a single read.
    auto bytes = config::read(snapshot.paths[i]);
    if (!bytes) return fail(bytes.error());
    snapshot.before[i] = std::move(*bytes);
  }
  std::array<Json, 4> docs;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    auto doc = document(snapshot.before[i]);
    if (!doc) return fail(doc.error());
    docs[i] = std::move(*doc);
  }

  // A reference, so the merge below changes the document that is rendered later.
  Json& entry = docs[entry_file];
  if ((*managed)[key_field].is_null()) {
    // The stored key goes only to the address it was stored with.
    const std::string* stored = text_member(entry, key_field);
    if (stored == nullptr || stored->empty()) return fail(key_needed_message);
    const Json* stored_address = member(entry, address_field);
    // Dereferenced below without a null test because managed_keys fills this field whenever it
    // succeeds.
    const std::string* address = text_member(*managed, address_field);
    if (stored_address == nullptr || !claude::same_gateway(*stored_address, *address)) {
      return fail(messages::key_for_address);
    }
    (*managed)[key_field] = *stored;
  }
  // Only the managed keys are overwritten; other keys in the entry stay. The values are moved out,
  // so `managed` is spent after this loop.
  for (auto& [key, value] : managed->items()) entry[key] = std::move(value);
  if (auto pointed = point_index_at_entry(docs[index_file]); !pointed) return pointed;
  docs[gateway_file]["deploymentMode"] = "3p";
  docs[official_file]["deploymentMode"] = "3p";

  for (std::size_t i = 0; i < docs.size(); ++i) {
    auto text = render(docs[i]);
    if (!text) return fail(text.error());
    snapshot.after[i] = std::move(*text);
  }
  // Must come before the first replacement: if the snapshot cannot be saved, none of the four
  // files has been touched.
  if (auto saved = write_snapshot(snapshot_dir, snapshot); !saved) return saved;

  // Ascending order writes the library entry before the index that names it in "appliedId", and
  // the two deployment modes after both.
  for (std::size_t i = 0; i < snapshot.paths.size(); ++i) {
    if (before_check) before_check(i);
    auto written = write_one(snapshot, i);
    if (written) continue;
    // File i was not replaced (the atomic write leaves it alone); undo the earlier ones, newest first,
    // trying each even after one fails.
    bool all_undone = true;
    // The unsigned countdown tests before it decrements: a failure at i = 2 undoes 1 and then 0,
    // at i = 0 nothing. restore_one stands left of && so that it still runs once all_undone is
    // false.
    for (std::size_t j = i; j-- > 0;) all_undone = restore_one(snapshot, j).has_value() && all_undone;
    return all_undone ? written : fail(rollback_failed_message);
  }
  return {};
}

// Reads three of the four files; the gateway profile has no say in the result. Missing files act
// as empty objects, so an untouched system reports configured false, no models and null address
// and key, while modelDiscovery and context1m come out true.
Result<Json> Store::inspect() const {
  const auto files = paths();
  std::array<Json, 3> docs;  // entry, index, normal profile
  const std::array<std::size_t, 3> read_order{entry_file, index_file, official_file};
  for (std::size_t i = 0; i < read_order.size(); ++i) {
    auto bytes = config::read(files[read_order[i]]);
    if (!bytes) return fail(bytes.error());
    auto doc = document(*bytes);
    if (!doc) return fail(doc.error());
    docs[i] = std::move(*doc);
  }
  const Json& entry = docs[0];
  const std::string* applied = text_member(docs[1], "appliedId");
  const std::string* mode = text_member(docs[2], "deploymentMode");

  Json names = Json::array();
  Json model = nullptr;
  if (const Json* list = member(entry, "inferenceModels"); list != nullptr && list->is_array()) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      const Json& element = (*list)[i];
      const std::string* name = element.is_object() ? text_member(element, "name") : nullptr;
      if (name == nullptr) continue;
      names.push_back(*name);
      // Only the very first element supplies the model. If it has no usable name, "model" stays
      // null even though later names are listed.
      if (i == 0) model = *name;
    }
  }
  Json base = nullptr;
  if (const std::string* stored = text_member(entry, address_field)) {
    // A stored address that claude::endpoint refuses is reported as null instead of failing the
    // whole inspection.
    if (auto valid = claude::endpoint(*stored)) base = std::move(*valid);
  }
  const std::string* stored_key = text_member(entry, key_field);
  Json key = nullptr;
  if (stored_key != nullptr) {
    if (auto valid = config::key(*stored_key)) key = std::move(*valid);
  }
  const Json* hosts = member(entry, "coworkEgressAllowedHosts");
  const Json* policy = member(entry, "builtinBrowserDefaultDomainPolicy");
  const Json* browser = member(entry, "builtinBrowserEnabled");
  const bool all_hosts = hosts != nullptr && hosts->is_array() && std::ranges::find(*hosts, Json("*")) != hosts->end();
  // A missing or non-string policy counts as "allow", whereas the browser switch must be present
  // and true and "*" must be among the hosts.
  const bool allow_policy = policy == nullptr || !policy->is_string() || *policy == "allow";
  const bool browser_on = browser != nullptr && *browser == true;

  // "hasKey" looks at the raw stored text and "apiKey" at the validated one, so a non-empty key
  // the validator refuses gives true beside null. "configured" needs both our id applied in the
  // index and mode "3p" in the normal profile.
  return Json{{"profilePath", files[entry_file].string()},
              {"configured", applied != nullptr && *applied == entry_id && mode != nullptr && *mode == "3p"},
              {"models", std::move(names)},
              {"baseUrl", std::move(base)},
              {"model", std::move(model)},
              {"hasKey", stored_key != nullptr && !stored_key->empty()},
              {"apiKey", std::move(key)},
              {"modelDiscovery", flag_or_true(entry, "modelDiscoveryEnabled")},
              {"context1m", flag_or_true(entry, "modelPrefer1mContext")},
              {"allowAllWebsites", all_hosts && allow_policy && browser_on}};
}

}  // namespace velkaris::claude_desktop
