#pragma once
// The model listing of an Anthropic-style gateway. Blocks on the network: call it from a worker, with no
// state lock held. Any thread may call it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/client.hpp"
#include "base/result.hpp"

namespace velkaris::claude {

// The distinct model identifiers of GET <Claude form>/v1/models, in the order of the reply. The address is
// checked before the key. Exactly one request is sent, with "x-api-key" and "anthropic-version" only.
// Fails with the messages of the client builder, claude::endpoint, config::key and network::bounded_json,
// or "模型列表获取失败，请稍后重试。" (transport), "无法获取模型，请检查密钥及访问权限。" (status outside
// 2xx), "模型列表格式无效。" (no "data" array of at most 5,000 entries), "请选择有效的模型。" (an entry
// without a valid text "id"). A gateway that does not connect or stops sending within `limits` is a
// transport failure. `test_ca_file` is network::BuildOptions' test-only trust.
Result<std::vector<std::string>> models(std::string_view base_url, std::string_view api_key,
                                        const std::optional<std::filesystem::path>& test_ca_file = {},
                                        const network::Limits& limits = {});

}  // namespace velkaris::claude
