/*
 * Resolves the path of Codex's configuration, reads and parses the file behind it, and answers
 * questions about the gateway provider stored there. A path goes through target, then the bounded
 * read, then the parser, and the step that refuses supplies the message. Nothing read is kept
 * between calls; of the shared state, this code changes just path and plans, together, in choose.
 * The stored key is handed out through credentials, which first compares addresses, so
 * api_connection and inspection go through it too.
 */
#include "codex/store.hpp"
#include "base/messages.hpp"

#include <array>
#include <utility>

#include "config/document.hpp"
#include "config/validators.hpp"
#include "base/text.hpp"
#include "official_auth/official_auth.hpp"

namespace velkaris::codex {

using namespace config;

namespace {

constexpr std::string_view provider_id = "custom";
constexpr std::string_view choose_name_message = "请选择 config.toml 或 *.config.toml 文件。";

// "config.toml", or a non-empty run of ASCII letters, digits, "_" and "-" followed by ".config.toml".
bool allowed_name(std::string_view name) {
  constexpr std::string_view plain = "config.toml";
  constexpr std::string_view suffix = ".config.toml";
  // The plain name needs its own test: with 11 characters it is shorter than the 12-character
  // suffix, so the size test below would refuse it.
  if (name == plain) return true;
  if (name.size() <= suffix.size() || !name.ends_with(suffix)) return false;
  // Explicit ranges keep the test independent of the locale, and the bytes of a multi-byte UTF-8
  // character fail it. "work.config.toml" leaves "work" and passes; "my work.config.toml" stops at
  // the space.
  for (char c : name.substr(0, name.size() - suffix.size())) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-';
    if (!ok) return false;
  }
  return true;
}

const toml::Item* custom_key(const toml::Document& doc, std::string_view key) {
  const std::array<std::string_view, 3> path{"model_providers", provider_id, key};
  return item(doc.root(), path);
}

// Null covers both a missing key and a value that is not a text, so callers cannot tell the two
// apart.
const std::string* top_text(const toml::Document& doc, std::string_view key) {
  const toml::Item* found = doc.root().get(key);
  return found != nullptr ? found->as_string() : nullptr;
}

// The stored key text of the gateway provider; empty when absent or not a text.
std::string stored_token(const toml::Document& doc) {
  const toml::Item* token = custom_key(doc, "experimental_bearer_token");
  const std::string* text = token != nullptr ? token->as_string() : nullptr;
  return text != nullptr ? *text : std::string();
}

// Applies the same validator as credentials does to a reused key, so a key reported as present is
// one that credentials accepts.
bool stored_key_valid(const toml::Document& doc) {
  const toml::Item* token = custom_key(doc, "experimental_bearer_token");
  const std::string* text = token != nullptr ? token->as_string() : nullptr;
  return text != nullptr && key(*text).has_value();
}

}  // namespace

// Members are initialised in the order the struct declares them, so `path` is copied before
// `default_path` takes the parameter by move. Declaring `default_path` ahead of `path` would leave
// `path` copied from a moved-from value.
Store::Store(fs::path root_dir, fs::path default_file)
    : root(std::move(root_dir)), path(default_file), default_path(std::move(default_file)) {}

// Only the parent directory is made canonical. The file name is appended as given, so a link at
// the file itself is not followed here and is left to the read.
Result<fs::path> Store::target(const fs::path& default_path, const fs::path& candidate) {
  const fs::path name_part = candidate.filename();
  const std::string name = name_part.string();
  if (name.empty() || !text::valid_utf8(name)) return fail(messages::invalid_path);
  if (!allowed_name(name) || !candidate.is_absolute()) return fail(choose_name_message);

  const fs::path parent = candidate.parent_path();
  std::error_code ec;
  fs::path dir;
  const bool exists = fs::exists(parent, ec);
  // An error from the existence test is handled like a missing directory, which only the default
  // path may have.
  if (!ec && exists) {
    dir = fs::canonical(parent, ec);
    if (ec) return fail(messages::io_error);
  } else {
    if (candidate != default_path) return fail("选择的配置目录不存在。");
    // Codex has never run: bridge the one missing directory below an existing one.
    const fs::path above = parent.parent_path();
    // A root directory is its own parent, so there is nothing above it to resolve.
    if (above.empty() || above == parent) return fail(messages::invalid_config_dir);
    const fs::path resolved_above = fs::canonical(above, ec);
    if (ec) return fail(messages::io_error);
    // Exactly one level may be missing: for /data/a/config.toml, /data must exist because
    // canonical fails on a missing path, while "a" is appended unresolved.
    dir = resolved_above / parent.filename();
  }

  return dir / name_part;
}

Status Store::choose(const fs::path& chosen) {
  auto resolved_path = target(default_path, chosen);
  if (!resolved_path) return fail(std::move(resolved_path.error()));
  // A link, a hard link, a large or an unreadable file is refused when it is chosen; absence is fine.
  if (auto checked = read(*resolved_path); !checked) return fail(std::move(checked.error()));
  // Both checks have passed, so the state may change now. The resolved form is stored, and pending
  // plans go because they were made for the earlier file.
  path = std::move(*resolved_path);
  plans.clear();
  return {};
}

Result<fs::path> Store::resolved() const { return target(default_path, path); }

Result<Store::Loaded> Store::load() const {
  auto file = resolved();
  if (!file) return fail(std::move(file.error()));
  auto content = read(*file);
  if (!content) return fail(std::move(content.error()));
  return Loaded{std::move(*file), std::move(*content)};
}

Result<toml::Document> Store::load_document() const {
  auto loaded = load();
  if (!loaded) return fail(std::move(loaded.error()));
  return document(loaded->content);
}

Result<Revision> Store::revision() const {
  auto loaded = load();
  if (!loaded) return fail(std::move(loaded.error()));
  // The stored path is recorded, as check_revision compares that same member. Choosing another
  // file therefore makes a revision stale even when both files hold identical bytes.
  return Revision{path, digest(loaded->content)};
}

Status Store::check_revision(const Revision& seen) const {
  auto now = revision();
  if (!now) return fail(std::move(now.error()));
  if (now->file != seen.file || now->revision != seen.revision) return fail(messages::file_changed);
  return {};
}

Result<json::Json> Store::inspect() const {
  auto loaded = load();
  if (!loaded) return fail(std::move(loaded.error()));
  auto doc = document(loaded->content);
  if (!doc) return fail(std::move(doc.error()));

  const std::optional<std::string> base_url = providers::base(*doc, provider_id);
  const std::string* model_text = top_text(*doc, "model");
  const std::string* tier = top_text(*doc, "service_tier");
  const std::string* provider = top_text(*doc, "model_provider");

  // These are the answers when there is no valid gateway address, in which case the provider's own
  // flags are not consulted. A flag that is not a boolean falls back to the same values.
  bool websockets = true;
  bool keep_login = false;
  if (base_url) {
    if (const toml::Item* found = custom_key(*doc, "supports_websockets")) {
      websockets = found->as_bool().value_or(true);
    }
    if (const toml::Item* found = custom_key(*doc, "requires_openai_auth")) {
      keep_login = found->as_bool().value_or(false);
    }
  }

  json::Json out = json::Json::object();
  out["file"] = loaded->path.string();
  out["revision"] = digest(loaded->content);
  out["baseUrl"] = base_url ? json::Json(*base_url) : json::Json(nullptr);
  // The validator only decides whether the model is shown; the text itself is reported as the file
  // holds it.
  out["model"] = model_text != nullptr && model(*model_text) ? json::Json(*model_text) : json::Json(nullptr);
  out["serviceTier"] = tier != nullptr ? json::Json(*tier) : json::Json(nullptr);
  out["hasKey"] = base_url.has_value() && stored_key_valid(*doc);
  // This looks at the selection alone. configuration_channel also wants a valid address and key
  // before it answers official, so the two can differ for a file without a gateway.
  out["modelChannel"] = provider != nullptr && *provider == "openai" ? "official" : "api";
  out["supportsWebsockets"] = websockets;
  out["keepOfficialLogin"] = keep_login;
  out["platform"] = std::string(platform::name);
  return out;
}

Result<Connection> Store::credentials(std::string_view key_text, std::string_view base_url) const {
  return credentials(key_text, base_url, [this] { return load_document(); });
}

Result<Connection> Store::credentials(std::string_view key_text, std::string_view base_url,
                                      const std::function<Result<toml::Document>()>& stored_document) {
  auto normalised = endpoint(base_url);
  if (!normalised) return fail(std::move(normalised.error()));
  // A key that was passed in is used without touching the file, so an unreadable configuration
  // does not stop this path.
  if (!key_text.empty()) {
    auto trimmed = key(key_text);
    if (!trimmed) return fail(std::move(trimmed.error()));
    return Connection{*normalised, *trimmed, {}};
  }

  // An empty key reuses the stored one, but only for exactly the stored gateway.
  auto doc = stored_document();
  if (!doc) return fail(std::move(doc.error()));
  const auto id = saved_provider(*doc, *normalised);
  // The normalised addresses must be equal as text, a stricter test than the origin comparison in
  // update_connection. Without it the stored key could be sent to a different gateway.
  if (!id || providers::base(*doc, *id) != *normalised) return fail(messages::key_for_address);
  auto stored = key(stored_token(*doc));
  if (!stored) return fail(messages::invalid_key);
  return Connection{*normalised, *stored, {}};
}

Result<Connection> Store::api_connection() const {
  auto doc = load_document();
  if (!doc) return fail(std::move(doc.error()));
  if (!api_provider(*doc)) return fail(messages::no_api_configuration);
  const toml::Item* base_item = custom_key(*doc, "base_url");
  const std::string* base_text = base_item != nullptr ? base_item->as_string() : nullptr;
  if (base_text == nullptr) return fail(messages::no_api_configuration);
  // credentials loads the file again. If the address changed in between, it answers
  // key_for_address instead of pairing the new key with the old address.
  return credentials("", *base_text);
}

Result<bool> Store::configuration_channel(std::optional<ModelChannel> channel) const {
  auto doc = load_document();
  if (!doc) return fail(std::move(doc.error()));
  return codex::configuration_channel(*doc, channel);
}

std::optional<std::string> Store::api_provider(const toml::Document& doc) {
  if (providers::base(doc, provider_id)) return std::string(provider_id);
  return std::nullopt;
}

// `base_url` must already be normalised, since only the stored side is normalised here. A missing
// or invalid stored address yields no value, which equals no text, not even an empty one.
std::optional<std::string> Store::saved_provider(const toml::Document& doc, std::string_view base_url) {
  if (const auto id = api_provider(doc)) {
    if (providers::base(doc, *id) == base_url) return id;
  }
  if (providers::base(doc, provider_id) == base_url) return std::string(provider_id);
  return std::nullopt;
}

bool configuration_channel(const toml::Document& doc, std::optional<ModelChannel> channel) {
  if (channel) return *channel == ModelChannel::official;
  const std::string* provider = top_text(doc, "model_provider");
  return providers::base(doc, provider_id).has_value() && stored_key_valid(doc) && provider != nullptr &&
         *provider == "openai";
}

Result<json::Json> Store::inspection() const {
  auto inspection = inspect();
  if (!inspection) return inspection;
  std::string key;
  const json::Json& base_url = (*inspection)["baseUrl"];
  // The key comes from a second read of the file. If the stored address or key stopped matching
  // since inspect ran, the whole inspection fails rather than mixing two states.
  if ((*inspection)["hasKey"] == true && base_url.is_string()) {
    auto stored = credentials("", base_url.get_ref<const std::string&>());
    if (!stored) return fail(std::move(stored.error()));
    key = std::move(stored->api_key);
  }
  (*inspection)["hasOfficialCredentials"] = official_auth::detected(path);
  (*inspection)["apiKey"] = std::move(key);
  return inspection;
}

}  // namespace velkaris::codex

namespace velkaris::providers {

std::optional<std::string> base(const toml::Document& doc, std::string_view id) {
  const std::array<std::string_view, 3> path{"model_providers", id, "base_url"};
  const toml::Item* found = config::item(doc.root(), path);
  const std::string* text = found != nullptr ? found->as_string() : nullptr;
  if (text == nullptr) return std::nullopt;
  auto normalised = config::endpoint(*text);
  if (!normalised) return std::nullopt;
  return std::move(*normalised);
}

Result<std::string> for_write(const toml::Document& doc, std::string_view base_url) {
  if (auto checked = config::endpoint(base_url); !checked) return fail(std::move(checked.error()));
  // An absent `model_providers` passes; only a present value of another kind is refused.
  if (const toml::Item* providers = doc.root().get("model_providers"); providers != nullptr &&
                                                                        !providers->is_table_like()) {
    return fail("model_providers 必须是 TOML 表。");
  }
  return std::string("custom");
}

}  // namespace velkaris::providers
