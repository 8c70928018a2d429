#pragma once
// Tasks running on their own threads, and a wait for all of them: whoever owns a Workers waits for it
// before the state its tasks use goes away.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace velkaris {

// Shared with each thread, so that the last one to end can still signal after the wait returned.
class Workers {
 public:
  // Starts `task` on a new thread; false when no thread could be made (the task then never runs).
  // An exception leaving the task is swallowed: a task answers its own failures. Any thread.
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
          // nothing may end the process from here
        }
        self->finished();
      }).detach();
      return true;
    } catch (...) {
      self->finished();
      return false;
    }
  }

  // Returns once no task started here is running. Never from one of its own tasks.
  void wait_idle() {
    std::unique_lock held(mutex_);
    idle_.wait(held, [this] { return running_ == 0; });
  }

 private:
  void finished() {
    std::lock_guard held(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

}  // namespace velkaris
