#pragma once
// The one error convention: a fallible operation returns its value or one complete user message.

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace velkaris {

template <class T>
using Result = std::expected<T, std::string>;

// A fallible operation without a value.
using Status = std::expected<void, std::string>;

// The one way to make a failure and to pass one on: `return fail("…");` with a fixed text or a message
// built for the occasion, `return fail(std::move(result.error()));` with the failure of a call.
template <class Message>
  requires std::constructible_from<std::string, Message&&>
std::unexpected<std::string> fail(Message&& message) {
  return std::unexpected<std::string>(std::string(std::forward<Message>(message)));
}

}  // namespace velkaris
