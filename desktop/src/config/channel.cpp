// The channel switch of Codex's configuration: one top-level key rewritten in place.

#include <array>
#include <system_error>

#include "config/document.hpp"
#include "config/files.hpp"
#include "config/store.hpp"
#include "config/validators.hpp"

namespace velkaris::config {

namespace {

constexpr std::string_view no_api = "请先完成 API 密钥配置。";

// The text at `model_providers.<provider>.<key>`, or null.
const std::string* provider_text(const toml::Document& doc, std::string_view provider, std::string_view key) {
  // The provider name is one path element, so a name with a dot in it is not split here. The
  // returned pointer refers into `doc`.
  const std::array<std::string_view, 3> path{"model_providers", provider, key};
  const toml::Item* found = item(doc.root(), path);
  return found != nullptr ? found->as_string() : nullptr;
}

// Whether the gateway provider holds an address and a key a connection can be made from.
bool usable_gateway(const toml::Document& doc, std::string_view provider) {
  // Missing and non-text values both come back null, and the null tests run before the validators
  // dereference them.
  const std::string* base_url = provider_text(doc, provider, "base_url");
  const std::string* token = provider_text(doc, provider, "experimental_bearer_token");
  return base_url != nullptr && endpoint(*base_url) && token != nullptr && key(*token);
}

json::Json switched(const fs::path& file, bool changed) {
  return json::Json{{"file", file.string()}, {"changed", changed}};
}

}  // namespace

Result<json::Json> switch_channel(Store& store, std::string_view channel) {
  auto file = Store::target(store.default_path, store.path);
  if (!file) return fail(std::move(file.error()));
  auto before = read(*file);
  if (!before) return fail(std::move(before.error()));
  auto doc = document(*before);
  if (!doc) return fail(std::move(doc.error()));

  // Looked up before any edit; "api" without a gateway provider stops here, ahead of the profile
  // check.
  const std::optional<std::string> provider = Store::api_provider(*doc);
  std::string target;
  if (channel == "api") {
    if (!provider) return err(no_api);
    target = *provider;
  } else if (channel == "official") {
    target = "openai";
  } else {
    return err(invalid_channel);
  }
  if (doc->root().get("profile") != nullptr) return err("检测到默认 profile，请选择对应的 .config.toml 文件。");
  if (channel == "api" && !usable_gateway(*doc, *provider)) return err(no_api);

  const toml::Item* current_item = doc->root().get("model_provider");
  // A `model_provider` that is not text leaves this null, so it counts as different from the
  // target and is rewritten.
  const std::string* current = current_item != nullptr ? current_item->as_string() : nullptr;
  if (channel == "official") {
    // Edits only the parsed document; returning on failure leaves the file untouched.
    if (auto restored = store.restore_official_catalog(*doc); !restored) return fail(std::move(restored.error()));
  }
  // The key alone does not decide: with "openai" already set, undoing the catalog may still have
  // altered the document, and the render comparison catches that. An absent file compares as empty
  // text.
  if (current != nullptr && *current == target && doc->render() == before->value_or("")) {
    return switched(*file, false);
  }

  if (auto merged = merge(doc->root(), json::Json{{"model_provider", target}}); !merged) {
    return fail(std::move(merged.error()));
  }
  const std::string text = doc->render();
  if (auto again = document(text); !again) return fail(std::move(again.error()));

  const fs::path dir = file->parent_path();
  std::error_code ec;
  // Only the default path gets its missing folder made; when the existence test itself fails,
  // nothing is created.
  if (!fs::exists(dir, ec) && !ec && *file == store.default_path) {
    if (auto made = private_dir(dir); !made) return fail(std::move(made.error()));
  }
  auto now = read(*file);
  if (!now) return fail(std::move(now.error()));
  // Compares with the content the edit was based on, so a change made since the first read is not
  // overwritten with text derived from the old one.
  if (digest(*now) != digest(*before)) return err(changed_message);
  if (auto written = atomic_write(*file, text, 0600); !written) return fail(std::move(written.error()));
  auto back = read(*file);
  // A read-back that fails is reported like one that differs; in both cases the file has already
  // been replaced and the plans are not cleared.
  if (!back || digest(*back) != digest(Content(text))) return err(channel_verify_failed);
  store.plans.clear();
  return switched(*file, true);
}

}  // namespace velkaris::config
