/*
 * Builds the running application and carries page commands to their bodies. Setup creates the
 * state, moves it with the shell into one heap object, registers a handler for each entry of the
 * system's table and only then takes the launch links. A command passes from invoke through the
 * table to dispatch, which runs it at once or on a worker that posts the answer back.
 */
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
  CommandTable commands;

  Context context() {
    return Context{*state, shell, overrides,
                   [workers = workers](std::function<void()> task) { Workers::start(workers, std::move(task)); }};
  }

  // One of the system's commands, as App::invoke promises it: run at once on the main thread, or on a
  // worker whose answer the main loop hands over.
  void dispatch(const Command& command, const Json& args, Reply reply) {
    // Stays the answer when a body run here throws or the worker cannot be started; both paths end
    // at the last line.
    Result<Json> answer = fail(std::string(poisoned_message));
    try {
      if (command.runs == Runs::main_thread) {
        Context here = context();
        answer = run(command, here, args);
      } else {
        // The arguments are copied because the caller's object may be gone when the worker runs.
        // The command may stay a reference, since its table is static. The reply is copied, not
        // moved, so the original can still answer if the start fails.
        auto task = [this, &command, args = Json(args), reply] {
          Context there = context();
          Result<Json> result = run(command, there, args);
          shell.post([reply, result = std::move(result)] { reply(result); });
        };
        if (Workers::start(workers, std::move(task))) return;
      }
    } catch (...) {
      // answered below with the fallback message
    }
    reply(std::move(answer));
  }
};

Result<std::unique_ptr<App>> App::setup(Shell shell, std::vector<std::string> launch_links,
                                        Overrides overrides) {
  try {
    auto state = build_state(overrides);
    if (!state) return fail(state.error());
    std::unique_ptr<App> app(new App());
    app->impl_ = std::make_unique<Impl>(Impl{std::move(shell), std::move(overrides), std::move(*state)});
    // The handlers keep this raw pointer; it stays valid when the App pointer is returned, because
    // the Impl itself does not move.
    Impl* impl = app->impl_.get();
    for (const Command& command : command_table()) {
      impl->commands.add(command.name, [impl, &command](const Json& args, Reply reply) {
        impl->dispatch(command, args, std::move(reply));
      });
    }
    for (const std::string& link : launch_links) {
      receive(app->impl_->state->incoming, app->impl_->state->clock, app->impl_->shell, link);
    }
    return app;
  } catch (...) {
    return fail(std::string(poisoned_message));
  }
}

App::~App() {
  // Worker tasks use the Impl through a raw pointer, so they must finish before it is destroyed.
  if (impl_) impl_->workers->wait_idle();
}

void App::invoke(std::string_view name, const Json& args, Reply reply) {
  impl_->commands.invoke(name, args, std::move(reply));
}

CommandTable& App::commands() { return impl_->commands; }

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
