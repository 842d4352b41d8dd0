#pragma once

#include <mutex>
#include <utility>

namespace velmora {

// A value that is only reached under its own lock: with() runs a short step on it.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  template <class F>
  decltype(auto) with(F&& step) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(step)(value_);
  }
  template <class F>
  decltype(auto) with(F&& step) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(step)(value_);
  }
  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace velmora
