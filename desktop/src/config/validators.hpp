#pragma once
// The validators of what a user or a link supplies: gateway base address, API key, model name.
// Pure functions; any thread may call them.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velkaris::config {

// The normalised base address (WHATWG URL text, path ending in "/v1"), or "请输入有效的 API 地址。".
Result<std::string> endpoint(std::string_view typed);

// The origin of a base address, "scheme://host" with ":port" when it is not the scheme's own, read from the
// address as endpoint normalises it, so that two addresses the stored-key rule would tell apart only by
// their path have one origin. None when endpoint refuses the address.
std::optional<std::string> origin(std::string_view typed);

// The key with surrounding white space removed, or "请提供有效的 API 密钥".
Result<std::string> key(std::string_view typed);

// The same name when valid, or "请选择有效的模型。". Nothing is trimmed.
Result<std::string> model(std::string_view name);

// `text` without surrounding Unicode white space (as endpoint and key trim it).
std::string_view trim_unicode_space(std::string_view text);

}  // namespace velkaris::config
