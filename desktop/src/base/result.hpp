#pragma once
// The one error convention: a fallible operation returns its value or one complete user message.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace velkaris {

template <class T>
using Result = std::expected<T, std::string>;

// A fallible operation without a value.
using Status = std::expected<void, std::string>;

// The failure carrying `message`, for `return fail("…");`.
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace velkaris
