#include "lib/app.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "lib/dispatcher.hpp"
#include "lib/links.hpp"
#include "lib/setup.hpp"

namespace velkaris::lib {

namespace {

using json::Json;

// The tasks running on their own threads; the application waits for all of them before its state goes.
// Shared with each thread so that the last one to end can still signal after the wait returned.
class Workers {
 public:
  // Starts `task` on a new thread; false when no thread could be made (the task then never runs).
  static bool start(const std::shared_ptr<Workers>& self, std::function<void()> task) {
    {
      std::lock_guard held(self->mutex_);
      ++self->running_;
    }
    try {
      std::thread([self, task = std::move(task)] {
        try {
          task();
        } catch (...) {
          // A task answers its own failures; nothing may end the process from here.
        }
        std::lock_guard held(self->mutex_);
        if (--self->running_ == 0) self->idle_.notify_all();
      }).detach();
      return true;
    } catch (...) {
      std::lock_guard held(self->mutex_);
      if (--self->running_ == 0) self->idle_.notify_all();
      return false;
    }
  }

  void wait_idle() {
    std::unique_lock held(mutex_);
    idle_.wait(held, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

}  // namespace

struct App::Impl {
  platform::Shell shell;
  Overrides overrides;
  std::unique_ptr<AppState> state;
  std::shared_ptr<Workers> workers = std::make_shared<Workers>();

  Context context() {
    return Context{*state, shell, overrides,
                   [workers = workers](std::function<void()> task) { Workers::start(workers, std::move(task)); }};
  }
};

Result<std::unique_ptr<App>> App::setup(platform::Shell shell, std::vector<std::string> launch_links,
                                        Overrides overrides) {
  try {
    auto state = build_state(overrides);
    if (!state) return std::unexpected(state.error());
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

}  // namespace velkaris::lib
