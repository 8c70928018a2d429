#pragma once
// A value behind a mutex that is poisoned when a holder leaves by an exception: the value may then be half
// changed, so every later `lock` refuses it with the one message until the application restarts.

#include <cstddef>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace velkaris {

inline constexpr std::string_view poisoned_message = "操作未完成，请重新打开应用。";

template <class T>
class Locked {
 public:
  template <class... Args>
  explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Exclusive access while it lives. Leaving its scope by an exception poisons the mutex.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), held_(std::move(other.held_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && held_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_ = true;
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Locked;
    Guard(Locked& owner, std::unique_lock<std::mutex> held)
        : owner_(&owner), held_(std::move(held)), exceptions_(std::uncaught_exceptions()) {}

    Locked* owner_;
    std::unique_lock<std::mutex> held_;
    int exceptions_;
  };

  // Waits for the mutex; the guard, or poisoned_message (the mutex released again) when a previous
  // holder ended by an exception. Any thread.
  Result<Guard> lock() {
    std::unique_lock<std::mutex> held(mutex_);
    if (poisoned_) return fail(std::string(poisoned_message));
    return Guard(*this, std::move(held));
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T value_;
};

// A mutex that guards no data of its own (it serialises work elsewhere).
struct Nothing {};

// The state-lock routine every command takes state through.
template <class T>
Result<typename Locked<T>::Guard> lock(Locked<T>& locked) {
  return locked.lock();
}

}  // namespace velkaris
