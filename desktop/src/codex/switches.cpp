// The in-place switches of Codex's configuration and the connection update.

#include "codex/switches.hpp"
#include "base/messages.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "codex/apply.hpp"
#include "codex/backups.hpp"
#include "codex/catalogs.hpp"
#include "codex/plans.hpp"
#include "codex/store.hpp"
#include "config/document.hpp"
#include "config/validators.hpp"
#include "config/write_lock.hpp"
#include "platform/platform.hpp"

namespace velkaris::codex {

using namespace config;

namespace {


// The text at `model_providers.<provider>.<key>`, or null.
const std::string* provider_text(const toml::Document& doc, std::string_view provider, std::string_view key) {
  const std::array<std::string_view, 3> path{"model_providers", provider, key};
  const toml::Item* found = item(doc.root(), path);
  return found != nullptr ? found->as_string() : nullptr;
}

// The value of this header is the gateway's base address, which is why follow_address moves it
// along with `base_url`.
constexpr std::string_view actor_header = "x-openai-actor-authorization";

// The text of the gateway provider's header `name` in `http_headers`, or null.
const std::string* header_text(const toml::Document& doc, std::string_view name) {
  const std::array<std::string_view, 4> path{"model_providers", gateway_provider, "http_headers", name};
  const toml::Item* found = item(doc.root(), path);
  return found != nullptr ? found->as_string() : nullptr;
}

// Whether the gateway provider holds an address and a key a connection can be made from.
bool usable_gateway(const toml::Document& doc, std::string_view provider) {
  const std::string* base_url = provider_text(doc, provider, "base_url");
  const std::string* token = provider_text(doc, provider, "experimental_bearer_token");
  return base_url != nullptr && endpoint(*base_url) && token != nullptr && key(*token);
}

// Presence alone counts, whatever the type of the value.
bool has_profile(const toml::Document& doc) { return doc.table().contains("profile"); }

json::Json switched(const fs::path& file, bool changed) {
  return json::Json{{"file", file.string()}, {"changed", changed}};
}

// The current file as a switch starts from it: resolved, read and parsed.
struct Current {
  fs::path file;
  // The content as read stays beside the parsed document, because edits change `doc` while
  // write_in_place must compare the file with what it held before them.
  Content content;
  toml::Document doc;
};

Result<Current> current(const Store& store) {
  auto file = Store::target(store.default_path, store.path);
  if (!file) return fail(std::move(file.error()));
  auto content = read(*file);
  if (!content) return fail(std::move(content.error()));
  auto doc = document(*content);
  if (!doc) return fail(std::move(doc.error()));
  return Current{std::move(*file), std::move(*content), std::move(*doc)};
}

// How one quick switch differs from the others.
struct Quick {
  // The message for a write whose read-back does not match. It is a view, so the text must outlive
  // the switch; the callers pass literals.
  std::string_view verify_failed;
  // Changes the document; false when the file already holds the setting and nothing is to be written.
  std::function<Result<bool>(toml::Document&)> edit;
  bool unchanged_text_is_no_change = false;  // an edit that renders the file's own bytes writes nothing
  bool makes_directory = false;              // the file's directory is created owner-only first
};

// The switch's boolean below the gateway provider: nothing to do when the file holds it as a boolean already,
// else merged in.
Result<bool> set_provider_flag(toml::Document& doc, std::string_view key, bool wanted) {
  const std::array<std::string_view, 3> path{"model_providers", gateway_provider, key};
  // A missing entry or one that is not a boolean gives no value, which differs from both true and
  // false, so it goes on to the merge. Asking for websockets where the entry is absent thus writes
  // an explicit true, although inspect already reports true for that file.
  if (const toml::Item* held = item(doc.root(), path); held != nullptr && held->as_bool() == wanted) {
    return false;
  }
  json::Json patch = {{"model_providers", {{std::string(gateway_provider), {{std::string(key), wanted}}}}}};
  if (auto merged = merge(doc.root(), patch); !merged) return fail(std::move(merged.error()));
  return true;
}

// Edits a freshly parsed document in memory and touches the disk only when the edit asks for it. A
// refusal before the write leaves the file and the pending plans as they were.
Result<json::Json> quick_switch(Store& store, const Quick& quick) {
  auto now = current(store);
  if (!now) return fail(std::move(now.error()));
  if (has_profile(now->doc)) return fail(messages::profile_refused);

  auto needed = quick.edit(now->doc);
  if (!needed) return fail(std::move(needed.error()));
  if (!*needed) return switched(now->file, false);

  auto verified = rendered(now->doc);
  if (!verified) return fail(std::move(verified.error()));
  const std::string& text = *verified;
  // An absent file does not match here, so an edit on it goes on to the write even if the text
  // were empty.
  if (quick.unchanged_text_is_no_change && now->content && text == *now->content) return switched(now->file, false);

  std::function<Status()> make_directory;
  if (quick.makes_directory) {
    // Passed as `after_check`, this runs under the write lock and after the first staleness test,
    // so a write refused by either creates no directory. The captures by reference hold because it
    // is called before this function returns.
    make_directory = [&]() -> Status {
      const fs::path dir = now->file.parent_path();
      if (dir.empty() || !now->file.has_filename()) return fail(messages::invalid_config_dir);
      return private_dir(dir);
    };
  }
  if (auto written = write_in_place(store.root, now->file, now->content, text, make_directory, quick.verify_failed); !written) {
    return fail(std::move(written.error()));
  }
  // A pending plan was made from content the file no longer holds. The returns that write nothing
  // leave the plans alone.
  store.plans.clear();
  return switched(now->file, true);
}

// The two catalog-related values and the native record that still follow the old address move with it.
Result<std::optional<NativeFile>> follow_address(const Store& store, toml::Document& doc, const std::string& old_base,
                                                 const std::string& new_base) {
  // With old base B1 and new base B2, a catalog address of exactly B1/models becomes B2/models.
  // The comparison is plain text against the normalised old base, so an entry spelled in another
  // way stays as it is.
  const std::string old_catalog = old_base + "/models";
  const std::string new_catalog = new_base + "/models";
  std::optional<NativeFile> native;

  const std::array<std::string_view, 2> provider_path{"model_providers", gateway_provider};
  toml::Item* provider = item(doc.root(), provider_path);
  toml::Table* table = provider != nullptr ? provider->as_table_like() : nullptr;
  if (table == nullptr) return native;

  const toml::Item* catalog = table->get("model_catalog_url");
  if (catalog != nullptr && catalog->as_string() != nullptr && *catalog->as_string() == old_catalog) {
    table->insert("model_catalog_url", toml::Item(toml::text(new_catalog)));
    auto record = native_state(store);
    if (!record) return fail(std::move(record.error()));
    // The record moves only if it belongs to this provider and still names the old catalog
    // address. It is returned rather than written, so that it travels in the same plan as the
    // configuration.
    if (*record && (*record)->provider == gateway_provider && (*record)->url == old_catalog) {
      (*record)->url = new_catalog;
      auto record_path = native_state_path(store);
      if (!record_path) return fail(std::move(record_path.error()));
      native = NativeFile{*record_path, native_state_text(**record)};
    }
  }

  toml::Item* headers = table->get("http_headers");
  toml::Table* header_table = headers != nullptr ? headers->as_table_like() : nullptr;
  // A header with some other value is left alone at this step; update_connection decides
  // separately what a change of origin removes.
  if (const std::string* header = header_text(doc, actor_header);
      header_table != nullptr && header != nullptr && *header == old_base) {
    header_table->insert(actor_header, toml::Item(toml::text(new_base)));
  }
  return native;
}

}  // namespace

// The order matters: take the lock, test that the file still holds `before`, run `after_check`,
// replace the file, then read it back. Callers must render `text` from that same `before`, or
// changes made by others in the meantime would be lost.
Status write_in_place(const fs::path& data_dir, const fs::path& file, const Content& before, std::string_view text,
                      const std::function<Status()>& after_check, std::string_view verify_failed) {
  auto held = lock_for_write(lock_folder(data_dir), file);
  if (!held) return fail(std::move(held.error()));
  const std::string revision = digest(before);
  // Used twice: directly, so that a stale file stops the work before `after_check` has side
  // effects, and again through atomic_write, since the file may change while `after_check` runs.
  const auto unchanged = [&] { return check_unchanged(file, revision); };
  if (auto same = unchanged(); !same) return same;
  // An empty function tests false, so callers with nothing to prepare pass {}.
  if (after_check) {
    if (auto done = after_check(); !done) return done;
  }
  // The text can contain the gateway key, hence mode 0600, which lets only the owner read and
  // write.
  if (auto written = atomic_write(file, text, 0600, unchanged); !written) return written;
  // A file that cannot be read back is as unverified as one that reads back different.
  auto back = read(file);
  // This failure comes after the replacement, so the new text may already be in place when the
  // caller gets the message. A file that has vanished since counts as failed too.
  if (!back || !*back || digest(**back) != digest(text)) return fail(verify_failed);
  return {};
}

Result<json::Json> switch_channel(Store& store, std::string_view channel) {
  auto now = current(store);
  if (!now) return fail(std::move(now.error()));
  toml::Document& doc = now->doc;

  const std::optional<std::string> provider = Store::api_provider(doc);
  std::string target;
  if (channel == "api") {
    // Only the API channel needs a gateway; switching to the official one works without any
    // provider table.
    if (!provider) return fail(messages::no_api_configuration);
    target = *provider;
  } else if (channel == "official") {
    target = "openai";
  } else {
    return fail(invalid_channel);
  }
  if (doc.root().get("profile") != nullptr) return fail(messages::profile_refused);
  // Tested after the profile, so a file with both problems reports the profile first.
  if (channel == "api" && !usable_gateway(doc, *provider)) return fail(messages::no_api_configuration);

  const toml::Item* current_item = doc.root().get("model_provider");
  const std::string* current_value = current_item != nullptr ? current_item->as_string() : nullptr;
  if (channel == "official") {
    // Comes before the test for no change, so a file that already selects "openai" still gets its
    // catalog setting restored and written.
    if (auto restored = restore_official_catalog(store, doc); !restored) return fail(std::move(restored.error()));
  }
  // Both halves are needed: the selection may already be right while the catalog step has altered
  // the document. If "openai" is selected and the document renders to the bytes that were read,
  // the answer is unchanged and nothing is written.
  if (current_value != nullptr && *current_value == target && doc.render() == now->content.value_or("")) {
    return switched(now->file, false);
  }

  if (auto merged = merge(doc.root(), json::Json{{"model_provider", target}}); !merged) {
    return fail(std::move(merged.error()));
  }
  auto verified = rendered(doc);
  if (!verified) return fail(std::move(verified.error()));
  const std::string& text = *verified;

  const fs::path dir = now->file.parent_path();
  std::error_code ec;
  // Only the default file can have a missing directory, as target refuses it for other paths. If
  // the existence test itself fails, creation is skipped and the write goes ahead and reports its
  // own error.
  if (!fs::exists(dir, ec) && !ec && now->file == store.default_path) {
    if (auto made = private_dir(dir); !made) return fail(std::move(made.error()));
  }
  if (auto written = write_in_place(store.root, now->file, now->content, text, {}, channel_verify_failed); !written) {
    return fail(std::move(written.error()));
  }
  store.plans.clear();
  return switched(now->file, true);
}

Result<json::Json> switch_transport(Store& store, bool supports_websockets) {
  return quick_switch(store, {"传输协议写入后校验失败，请重新读取配置后重试。",
                              [supports_websockets](toml::Document& doc) -> Result<bool> {
                                // Without this test the flag would be merged into a file that has
                                // no gateway address to go with it.
                                if (!Store::api_provider(doc)) return fail(messages::no_api_configuration);
                                return set_provider_flag(doc, "supports_websockets", supports_websockets);
                              }});
}

Result<json::Json> switch_login_preference(Store& store, bool enabled) {
  // The last two values are `unchanged_text_is_no_change` and `makes_directory`. No gateway is
  // asked for here, and a missing directory is created, so the preference can be set before any
  // connection exists.
  return quick_switch(store, {"登录设置写入后校验失败，请重新读取配置后重试。",
                              [enabled](toml::Document& doc) {
                                return set_provider_flag(doc, "requires_openai_auth", enabled);
                              },
                              false, true});
}

Result<json::Json> switch_speed(Store& store, Speed speed) {
  return quick_switch(store, {"速度写入后校验失败，请重新读取配置后重试。",
                              [speed](toml::Document& doc) -> Result<bool> {
                                if (auto applied = apply_speed(doc, speed); !applied) {
                                  return fail(std::move(applied.error()));
                                }
                                // apply_speed does not tell whether it changed anything, so the
                                // edit asks for a write each time and the comparison of the
                                // rendered text in quick_switch finds the case of no change.
                                return true;
                              },
                              true});
}

Status update_connection(Store& store, const ConnectionUpdate& update) {
  auto path = Store::target(store.default_path, store.path);
  if (!path) return fail(std::move(path.error()));
  auto content = read(*path);
  if (!content) return fail(std::move(content.error()));
  // Staleness is judged before the new values are: the caller must see the current file first.
  if (fs::path(update.file) != *path || digest(*content) != update.revision) return fail(messages::file_changed);
  auto base = endpoint(update.base_url);
  if (!base) return fail(std::move(base.error()));
  auto new_key = key(update.api_key);
  if (!new_key) return fail(std::move(new_key.error()));
  auto doc = document(*content);
  if (!doc) return fail(std::move(doc.error()));
  if (has_profile(*doc)) return fail(messages::profile_refused);
  const auto provider = Store::api_provider(*doc);
  if (!provider) return fail(messages::no_api_configuration);
  const std::string stored = providers::base(*doc, *provider).value_or("");

  std::optional<NativeFile> native;
  // An update that changes only the key skips this block and leaves the catalog, the headers and
  // the query parameters alone.
  if (*base != stored) {
    // Must be asked while the document still holds the old `base_url`; after the merge below, the
    // origins would be equal and stale request entries would stay.
    const bool foreign = origin_changes(*doc, *base);
    auto followed = follow_address(store, *doc, stored, *base);
    if (!followed) return fail(std::move(followed.error()));
    native = std::move(*followed);
    // A new origin keeps of the request entries only the actor header that followed the address.
    if (foreign) {
      // `written` lists what may stay. If the actor header now equals the new address it is named
      // here and survives; with an empty object, every entry in the request tables is dropped,
      // including an actor header with a value of its own.
      json::Json written = json::Json::object();
      if (const std::string* actor = header_text(*doc, actor_header); actor != nullptr && *actor == *base) {
        written["http_headers"][std::string(actor_header)] = *base;
      }
      if (auto dropped = drop_request_entries(*doc, written); !dropped) return fail(std::move(dropped.error()));
    }
  }
  json::Json patch = {
      {"model_providers", {{std::string(gateway_provider), {{"base_url", *base}, {"experimental_bearer_token", *new_key}}}}}};
  if (auto merged = merge(doc->root(), patch); !merged) return fail(std::move(merged.error()));
  // The same address and key render to the same bytes, so no plan is made and a pending one
  // survives.
  if (*content && doc->render() == **content) return {};

  const std::string id =
      keep_plan(store, Plan{*path, *content, std::move(*doc), {}, json::Json(nullptr), std::nullopt, std::move(native)});
  // Applying through a plan lets the native record be written along with the configuration, which
  // write_in_place cannot do as it handles a single file.
  auto applied = apply(store, id, true);
  if (!applied) return fail(std::move(applied.error()));
  prune(store, std::move(*applied));
  return {};
}

}  // namespace velkaris::codex

namespace velkaris::codex {

// The qualified name is needed: inside the member, a plain update_connection would find the member
// itself and not the function above.
Status Store::update_connection(const config::ConnectionUpdate& update) { return codex::update_connection(*this, update); }

}  // namespace velkaris::codex
