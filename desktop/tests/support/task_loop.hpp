#pragma once
// A main loop without GTK, for the test harness and the suites that stand in for the window's loop: tasks
// posted from any thread run in order on the thread that runs the loop, as the shell's post has them run.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace velkaris::testing {

class TaskLoop {
 public:
  using Clock = std::chrono::steady_clock;

  // Queues `task`. Any thread.
  void post(std::function<void()> task) {
    {
      std::lock_guard held(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_all();
  }

  // Runs the queued tasks in order on the calling thread, waiting for more, until `done` holds; `done` is
  // asked before each task, on this thread. False when `deadline` passes while the loop waits.
  bool run_until(const std::function<bool()>& done, std::optional<Clock::time_point> deadline = std::nullopt) {
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock held(mutex_);
        auto queued = [&] { return !tasks_.empty(); };
        if (!deadline) {
          ready_.wait(held, queued);
        } else if (!ready_.wait_until(held, *deadline, queued)) {
          return false;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace velkaris::testing
