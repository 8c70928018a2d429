#pragma once
// Work handed to the GTK main loop from any thread, and one-shot answers from the main loop to a waiting
// worker.

#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace velkaris::shell {

// Queues `task` on the default main context and returns at once; any thread. A task the loop never runs
// is destroyed with the context (so any promise it holds is broken, never left hanging silently).
void post_to_main(std::function<void()> task);

// Whether the calling thread is the one running the main loop.
bool on_main_thread();

// A value the main loop hands to exactly one waiting worker. Whoever drops the last reference without
// answering answers nullopt, so the waiter always wakes.
template <typename T>
class OneShot {
 public:
  OneShot() : state_(std::make_shared<State>()) {}

  void answer(T value) const { state_->set(std::optional<T>(std::move(value))); }
  std::future<std::optional<T>> future() const { return state_->promise.get_future(); }

 private:
  struct State {
    std::promise<std::optional<T>> promise;
    bool done = false;
    void set(std::optional<T> value) {
      if (done) return;
      done = true;
      promise.set_value(std::move(value));
    }
    ~State() { set(std::nullopt); }
  };
  std::shared_ptr<State> state_;
};

// Runs `show` on the main loop with a OneShot and blocks the calling worker until it is answered. On the
// main thread itself nothing is shown (waiting there would stop the loop): nullopt.
template <typename T>
std::optional<T> ask_main(std::function<void(OneShot<T>)> show) {
  if (on_main_thread()) return std::nullopt;
  OneShot<T> shot;
  auto answer = shot.future();
  post_to_main([show = std::move(show), shot = std::move(shot)]() { show(shot); });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace velkaris::shell
