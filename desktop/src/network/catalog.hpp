#pragma once
// A gateway's Codex model catalog: fetching it, and reducing it to the model names offered.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "network/client.hpp"
#include "base/result.hpp"

namespace velkaris::network {

// Most decoded bytes read of a model list reply.
inline constexpr std::size_t model_list_limit = 1024 * 1024;

// GET "<endpoint>/models?client_version=<version>" with the key as bearer token, over `shared`
// for an https address or over a fresh client that allows plain http for an "http://" one.
// Answers the whole catalog document once it holds at least one usable model; otherwise one
// user message ("请先选择 Codex 内核版本。", the validators' messages, "模型列表获取失败，请稍后重试。",
// "无法获取模型，请检查密钥及访问权限。", model_list's messages or "没有可用模型，已保留原配置。").
// A gateway that does not connect or stops sending within `limits` counts as unreachable. Blocks;
// any thread may call it.
Result<json::Json> catalog(const Client& shared, std::string_view base_url, std::string_view api_key,
                           std::string_view client_version, const Limits& limits = {});

// The names of the entries listed for the API, in order of first appearance, without repeats
// (possibly none), or "模型列表格式无效。", "模型列表获取失败。" or "请选择有效的模型。". Pure.
Result<std::vector<std::string>> model_list(const json::Json& document);

}  // namespace velkaris::network
