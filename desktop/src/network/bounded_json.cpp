/*
 * Turns a received reply into JSON, checking the body state before parsing so that a truncated
 * body is reported as such, not as bad format.
 */
#include "network/bounded_json.hpp"

namespace velkaris::network {

Result<json::Json> bounded_json(const Reply& reply, json::ParseOptions options) {
  switch (reply.body_state) {
    case BodyState::too_large:
      return fail("响应内容过大。");
    case BodyState::interrupted:
      return fail("网络响应中断。");
    case BodyState::complete:
      break;
  }
  Result<json::Json> value = json::parse(reply.body, options);
  if (!value) return fail("响应格式无效。");
  return value;
}

}  // namespace velkaris::network
