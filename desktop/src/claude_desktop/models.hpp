#pragma once
// The model names Claude Desktop accepts in its "inferenceModels" list, the list entry made from one, and
// the order the entries are written in. Pure: no files, no state; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace velkaris::claude_desktop {

inline constexpr std::string_view not_native_message =
    "Claude 桌面版直连需要完整的 Claude 模型名称（如 claude-sonnet-4-6）；当前模型需要额外的模型映射网关。";

// The entry {"name"[, "supports1m": true]} of a full Claude model name: an optional "[1m]" suffix (any
// letter case) is cut off and marks the entry; the rest keeps its case and any "anthropic/" prefix. Fails
// with "请选择有效的模型。" (config::model refuses the rest) or not_native_message.
Result<json::Json> model_spec(std::string_view name);

// Whether model_spec accepts the name.
bool native_model(std::string_view name);

// The sort key of one entry: family rank (0 to 5), the version numbers after the family word, the name.
struct Profile {
  int rank = 5;
  std::vector<std::uint32_t> versions;
  std::string name;
};
Profile profile(const json::Json& entry);

// Whether the entry of `a` goes before that of `b`: smaller rank, then larger versions (a longer list
// winning over its own prefix), then the smaller name byte by byte.
bool before(const Profile& a, const Profile& b);

// Sorts entries by `before`, keeping the order of equal ones.
void sort_entries(std::vector<json::Json>& entries);

}  // namespace velkaris::claude_desktop
