#include "platform/platform.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/support.hpp"

namespace velkaris::platform {
namespace {

using testing::ScopedEnv;

struct FolderCase {
  std::optional<std::string> xdg_data;
  std::optional<std::string> xdg_config;
  fs::path data;
  fs::path app_support;
};

TEST(PlatformFolders, FollowAbsoluteBaseDirectoriesElseHome) {
  ScopedEnv home("HOME", "/home/tester");
  const FolderCase cases[] = {
      {std::nullopt, std::nullopt, "/home/tester/.local/share/Velkaris", "/home/tester/.config"},
      {"/xdg/data", "/xdg/config", "/xdg/data/Velkaris", "/xdg/config"},
      {"", "", "/home/tester/.local/share/Velkaris", "/home/tester/.config"},
      {"relative/data", "relative", "/home/tester/.local/share/Velkaris", "/home/tester/.config"},
  };
  for (const auto& c : cases) {
    ScopedEnv data("XDG_DATA_HOME", c.xdg_data);
    ScopedEnv config("XDG_CONFIG_HOME", c.xdg_config);
    EXPECT_EQ(data_dir(), c.data) << c.xdg_data.value_or("(unset)");
    EXPECT_EQ(app_support_dir(), c.app_support) << c.xdg_config.value_or("(unset)");
  }
}

TEST(PlatformFolders, HomeFromTheEnvironmentOrThePasswordDatabase) {
  {
    ScopedEnv home("HOME", "/home/tester");
    EXPECT_EQ(home_dir(), fs::path("/home/tester"));
  }
  std::optional<fs::path> from_database;
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    ScopedEnv home("HOME", value);
    auto dir = home_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_TRUE(dir->is_absolute());
    if (from_database) {
      EXPECT_EQ(*dir, *from_database);
    }
    from_database = *dir;
  }
}

TEST(PlatformUuid, VersionAndVariantBitsOverTheRandomBytes) {
  auto constant = [](std::byte b) {
    return Random{[b](std::span<std::byte> out) { std::fill(out.begin(), out.end(), b); }};
  };
  EXPECT_EQ(uuid_v4(constant(std::byte{0x00})), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(uuid_v4(constant(std::byte{0xff})), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  const Random counting{[](std::span<std::byte> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::byte>(i * 17);
  }};
  EXPECT_EQ(uuid_v4(counting), "00112233-4455-4677-8899-aabbccddeeff");
}

// Canonical lowercase text of a version-4 UUID: 8-4-4-4-12 hex digits, "4" and one of "89ab" in place.
bool canonical_v4(const std::string& text) {
  constexpr std::string_view shape = "hhhhhhhh-hhhh-4hhh-vhhh-hhhhhhhhhhhh";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    const bool ok = shape[i] == 'h' ? hex : shape[i] == 'v' ? std::string_view("89ab").find(c) != std::string_view::npos
                                                            : c == shape[i];
    if (!ok) return false;
  }
  return true;
}

TEST(PlatformRandom, SystemSourceFillsEveryByte) {
  const Random random = system_random();
  const std::string a = uuid_v4(random);
  EXPECT_TRUE(canonical_v4(a)) << a;
  EXPECT_NE(a, uuid_v4(random));

  // A large request may be served in pieces; every piece must be written.
  std::vector<std::byte> big(1 << 20, std::byte{0});
  random.fill(big);
  EXPECT_NE(std::count(big.begin() + (big.size() - 64), big.end(), std::byte{0}), 64);
}

TEST(PlatformClock, UptimeDoesNotGoBack) {
  const Clock clock = system_clock();
  const auto first = clock.uptime();
  EXPECT_GE(clock.uptime(), first);
  EXPECT_GT(clock.now().time_since_epoch().count(), 0);
}

TEST(Platform, NameIsTheBuildPlatform) { EXPECT_EQ(name, "linux"); }

}  // namespace
}  // namespace velkaris::platform
