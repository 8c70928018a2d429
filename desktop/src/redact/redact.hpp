#pragma once
// Redaction of a backed-up Codex configuration for its preview: every secret (API keys, bearer tokens,
// passwords in addresses, secret query values and command-line arguments, secrets in comments) is
// replaced by a mask while every other byte stays as written. Pure functions of their arguments; any
// thread may call them.

#include <cstddef>
#include "base/messages.hpp"
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "toml/document.hpp"

namespace velkaris::redact {

inline constexpr std::string_view mask = messages::hidden;

// A byte range [start, end) of the source text and what replaces it.
struct Edit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string replacement;
};

// True when a key name is secret (api_key, apiKey, x-api-key, tokens, …); the eight exempt names
// (max_tokens, env_key, …) and words merely containing "key" (monkey) are not.
bool sensitive(std::string_view name);

// The text with "sk-" keys and bearer tokens masked; an absolute URL also gets its password replaced
// by "REDACTED" and its secret query values masked (then re-serialised, its query form-encoded).
std::string text(std::string_view input);

// Redacts a value tree in place: members under secret names (and everything below them), arguments
// after a secret flag, and secrets inside texts. `path` holds the keys from the root to `value` and is
// restored on return; `root` is the unredacted tree.
void redact(json::Json& value, std::vector<std::string>& path, const json::Json& root, bool inherited);

// Appends an edit for every value below `item` whose redacted form differs from the unredacted one.
// Fails with "无法定位备份中的敏感字段。" or "无法生成脱敏预览。", stopping at the first.
Status item_edits(const toml::Item& item, const json::Json& unredacted, const json::Json& redacted,
                  std::vector<Edit>& edits);
Status value_edits(const toml::Value& value, const json::Json& unredacted, const json::Json& redacted,
                   std::vector<Edit>& edits);

// The backed-up file's text with every secret hidden, or one message ("备份不是有效的 UTF-8 TOML。",
// "备份不是有效的 TOML，无法预览。", or those of the edits); never a partial text.
Result<std::string> toml(std::string_view bytes);

}  // namespace velkaris::redact
