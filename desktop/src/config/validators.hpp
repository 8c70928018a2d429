#pragma once
// The validators of what a user or a link supplies: gateway base address, API key, model name.
// Pure functions; any thread may call them.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velkaris::config {

// The normalised base address (WHATWG URL text, path ending in "/v1"), or "请输入有效的 API 地址。".
Result<std::string> endpoint(std::string_view typed);

// The key with surrounding white space removed, or "请提供有效的 API 密钥".
Result<std::string> key(std::string_view typed);

// The same name when valid, or "请选择有效的模型。". Nothing is trimmed.
Result<std::string> model(std::string_view name);

// `text` without surrounding Unicode white space (as endpoint and key trim it).
std::string_view trim_unicode_space(std::string_view text);

}  // namespace velkaris::config
