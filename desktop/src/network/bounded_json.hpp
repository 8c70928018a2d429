#pragma once
// Reading a reply body as JSON, within the byte limit its request set.

#include "base/json.hpp"
#include "network/client.hpp"
#include "base/result.hpp"

namespace velkaris::network {

// The reply's body as one JSON value of any kind (the caller judges the status and the shape
// first). The limit is the request's body_limit, applied to decoded bytes while they arrived.
// Fails with "响应内容过大。" (announced or counted above the limit), "网络响应中断。" (the body
// stream broke) or "响应格式无效。" (not one strict JSON value, nesting deeper than 128 included).
Result<json::Json> bounded_json(const Reply& reply, json::ParseOptions options = {});

}  // namespace velkaris::network
