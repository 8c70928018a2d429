#pragma once
// The fixture of the command suites: fresh homes, the application state setup builds from them, a
// scripted shell (nothing answered until a test says so) and the context the commands run in, with
// every task run at once.

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "support/homes.hpp"

namespace velkaris::testing {

class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture() : CommandFixture([](Homes&, app::Overrides&) {}) {}
  // `before_setup` prepares the homes' environment and the overrides that setup reads.
  explicit CommandFixture(const std::function<void(Homes&, app::Overrides&)>& before_setup)
      : state((before_setup(homes, overrides), made(overrides))),
        context{*state, shell, overrides, [](std::function<void()>) {}} {}

  Homes homes;
  platform::Shell shell;
  app::Overrides overrides;
  std::unique_ptr<app::AppState> state;
  app::Context context;

 private:
  static std::unique_ptr<app::AppState> made(const app::Overrides& overrides) {
    auto built = app::build_state(overrides);
    EXPECT_TRUE(built) << built.error();
    return built ? std::move(*built) : nullptr;
  }
};

}  // namespace velkaris::testing
