#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/clock.h"

namespace velmora {

// A one-way channel between two threads: sending never waits, receiving waits for at most a
// given time. Dropping the receiving end makes later sends fail, so a late sender notices.
template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;

namespace channel_detail {
template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<T> queue;
  bool receiver_gone = false;
};
}  // namespace channel_detail

template <class T>
class ChannelSender {
 public:
  // False when the receiving end is gone; the value is dropped then.
  bool send(T value) {
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->receiver_gone) return false;
      shared_->queue.push_back(std::move(value));
    }
    shared_->arrived.notify_all();
    return true;
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel();
  explicit ChannelSender(std::shared_ptr<channel_detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&&) = delete;
  ~ChannelReceiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_gone = true;
  }

  // The first value sent, waiting for it until `limit` has passed on `clock`; nothing when none
  // came in time.
  std::optional<T> receive_for(std::chrono::milliseconds limit, Clock& clock) {
    std::unique_lock lock(shared_->mutex);
    if (!clock.wait_for(shared_->arrived, lock, limit, [&] { return !shared_->queue.empty(); })) {
      return std::nullopt;
    }
    T value = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return value;
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel();
  explicit ChannelReceiver(std::shared_ptr<channel_detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {ChannelSender<T>(shared), ChannelReceiver<T>(shared)};
}

}  // namespace velmora
