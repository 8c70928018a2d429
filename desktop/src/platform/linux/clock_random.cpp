#include <sys/random.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "platform/platform.hpp"

namespace velkaris::platform {

Clock system_clock() {
  return Clock{
      // CLOCK_MONOTONIC stands still while the machine is suspended (CLOCK_BOOTTIME would not).
      .uptime =
          [] {
            timespec ts{};
            ::clock_gettime(CLOCK_MONOTONIC, &ts);
            return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
          },
      .now = [] { return std::chrono::system_clock::now(); },
  };
}

Random system_random() {
  return Random{.fill = [](std::span<std::byte> out) {
    while (!out.empty()) {
      ssize_t n = ::getrandom(out.data(), out.size(), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        // No secure source: continuing with predictable names or identifiers would be worse than stopping.
        std::abort();
      }
      out = out.subspan(static_cast<std::size_t>(n));
    }
  }};
}

std::string uuid_v4(const Random& random) {
  std::array<std::byte, 16> bytes{};
  random.fill(bytes);
  bytes[6] = (bytes[6] & std::byte{0x0f}) | std::byte{0x40};  // version 4
  bytes[8] = (bytes[8] & std::byte{0x3f}) | std::byte{0x80};  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += hex[std::to_integer<unsigned>(bytes[i]) >> 4];
    text += hex[std::to_integer<unsigned>(bytes[i]) & 0x0f];
  }
  return text;
}

}  // namespace velkaris::platform
