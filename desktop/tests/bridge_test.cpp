// The page's command lists in web/src/bridge.ts against the native side's: the dispatcher's table and
// the shell commands the window permits. A command added, renamed or dropped on one side only fails here.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "settings/settings.hpp"

namespace velkaris::app {
namespace {

std::string bridge_source() {
  std::ifstream in(std::string(VELKARIS_SOURCE_DIR) + "/web/src/bridge.ts");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The quoted names of `export const NAME = [ … ] as const;`, in their order.
std::vector<std::string> page_list(const std::string& source, std::string_view name) {
  const std::string opening = "export const " + std::string(name) + " = [";
  const auto start = source.find(opening);
  if (start == std::string::npos) return {};
  const auto end = source.find("] as const;", start);
  if (end == std::string::npos) return {};
  std::vector<std::string> names;
  for (auto at = source.find('\'', start); at != std::string::npos && at < end;) {
    const auto close = source.find('\'', at + 1);
    names.emplace_back(source.substr(at + 1, close - at - 1));
    at = source.find('\'', close + 1);
  }
  return names;
}

TEST(Bridge, ThePagesCommandsAreTheDispatchersTable) {
  const auto page = page_list(bridge_source(), "COMMANDS");
  std::vector<std::string> native;
  for (const Command& command : command_table()) native.emplace_back(command.name);
  EXPECT_EQ(page.size(), 36u);
  EXPECT_EQ(std::set<std::string>(page.begin(), page.end()).size(), page.size()) << "a name is listed twice";
  EXPECT_EQ(std::set<std::string>(page.begin(), page.end()), std::set<std::string>(native.begin(), native.end()));
}

TEST(Bridge, ThePagesShellCommandsAreThePermittedOnes) {
  const auto page = page_list(bridge_source(), "SHELL_COMMANDS");
  const std::vector<std::string> permitted(settings::permitted_shell_commands.begin(),
                                           settings::permitted_shell_commands.end());
  EXPECT_EQ(page.size(), 12u);
  EXPECT_EQ(std::set<std::string>(page.begin(), page.end()),
            std::set<std::string>(permitted.begin(), permitted.end()));
}

}  // namespace
}  // namespace velkaris::app
