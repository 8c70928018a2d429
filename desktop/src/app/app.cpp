#include "app/app.hpp"

#include "app/dispatcher.hpp"
#include "app/links.hpp"
#include "app/setup.hpp"
#include "base/workers.hpp"

namespace velkaris::app {

using json::Json;

struct App::Impl {
  Shell shell;
  Overrides overrides;
  std::unique_ptr<AppState> state;
  std::shared_ptr<Workers> workers = std::make_shared<Workers>();

  Context context() {
    return Context{*state, shell, overrides,
                   [workers = workers](std::function<void()> task) { Workers::start(workers, std::move(task)); }};
  }
};

Result<std::unique_ptr<App>> App::setup(Shell shell, std::vector<std::string> launch_links,
                                        Overrides overrides) {
  try {
    auto state = build_state(overrides);
    if (!state) return fail(state.error());
    std::unique_ptr<App> app(new App());
    app->impl_ = std::make_unique<Impl>(Impl{std::move(shell), std::move(overrides), std::move(*state)});
    for (const std::string& link : launch_links) {
      receive(app->impl_->state->incoming, app->impl_->state->clock, app->impl_->shell, link);
    }
    return app;
  } catch (...) {
    return fail(std::string(poisoned_message));
  }
}

App::~App() {
  if (impl_) impl_->workers->wait_idle();
}

void App::invoke(std::string_view name, const Json& args, Reply reply) {
  Result<Json> answer = fail(std::string(poisoned_message));
  try {
    const Command* command = find_command(name);
    if (command == nullptr) {
      answer = fail(unknown_command(name));
    } else if (command->runs == Runs::main_thread) {
      Context context = impl_->context();
      answer = run(*command, context, args);
    } else {
      Impl* impl = impl_.get();
      auto task = [impl, command, args = Json(args), reply] {
        Context context = impl->context();
        Result<Json> result = run(*command, context, args);
        impl->shell.post([reply, result = std::move(result)] { reply(result); });
      };
      if (Workers::start(impl->workers, std::move(task))) return;
    }
  } catch (...) {
    // answered below with the fallback message
  }
  reply(std::move(answer));
}

void App::open_urls(const Json& payload) {
  try {
    receive_urls(impl_->state->incoming, impl_->state->clock, impl_->shell, payload);
  } catch (...) {
    // A delivery that cannot be taken is dropped, as an invalid one is.
  }
}

void App::second_instance() {
  if (impl_->shell.show_window) impl_->shell.show_window();
}

const std::vector<std::string_view>& App::command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    for (const Command& command : command_table()) all.push_back(command.name);
    return all;
  }();
  return names;
}

}  // namespace velkaris::app
