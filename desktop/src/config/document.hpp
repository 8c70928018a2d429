#pragma once
// Codex's configuration text as an editable TOML document: parse, look up by key path, and merge a
// JSON value (a template's "set" object or a preset) into it. Pure functions; any thread may call
// them, and a document is owned by one caller at a time.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "toml/document.hpp"

namespace velkaris::config {

inline constexpr std::string_view not_utf8_toml = "配置不是有效的 UTF-8 TOML。";
inline constexpr std::string_view not_toml = "配置不是有效的 TOML，未修改任何配置。";
inline constexpr std::string_view bad_template_number = "模板数值无效。";
inline constexpr std::string_view bad_template_field = "模板字段无效。";
inline constexpr std::string_view field_kind_conflict = "配置字段类型冲突，请先检查原文件。";

// The editable document of a configuration file's bytes; absent bytes give the empty document.
// Fails with "配置不是有效的 UTF-8 TOML。" for bytes that are not UTF-8 and with
// "配置不是有效的 TOML，未修改任何配置。" for any TOML error (syntax, duplicate key, redefinition).
Result<toml::Document> document(const std::optional<std::string>& bytes);

// The text to write for an edited document: its rendering, when that reads back as a document.
// An edit can deepen the document past the nesting the parser accepts (a table or value put below a
// table that already sits at the limit), and such a text would be called broken by the next read; it
// is refused with "配置不是有效的 TOML，未修改任何配置。" before anything is written.
Result<std::string> rendered(const toml::Document& doc);

// The item at `path` below `start`, following standard and inline tables only; nullptr when a key
// is missing or another kind of item (a value, an array of tables) stands on the way. An empty path
// gives `start` itself.
const toml::Item* item(const toml::Item& start, std::span<const std::string_view> path);
toml::Item* item(toml::Item& start, std::span<const std::string_view> path);

// Merges `value` into `item` in place. An object fills a table (created when `item` is nothing;
// missing keys are appended after the table's existing keys, a missing object member becoming an
// implicit table, or an inline table inside an inline table and for "http_headers"); a boolean,
// integer or text replaces the item (a replaced value keeps its decor). Fails with
// "模板数值无效。" (fraction, exponent, out of the 64-bit range), "模板字段无效。" (null, array)
// or "配置字段类型冲突，请先检查原文件。" (an object meeting a value or an array of tables),
// stopping at the first failure; members merged before it stay merged.
Status merge(toml::Item& item, const json::Json& value);

}  // namespace velkaris::config
