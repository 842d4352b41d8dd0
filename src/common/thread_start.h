#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace velmora {

// Starts a long-lived thread; tests pass their own to see what was started, in which order.
using ThreadStarter = std::function<void(std::function<void()>)>;

// A detached operating-system thread running `work`; a thread that cannot be started ends the
// program (the exception leaves a noexcept caller or the thread's creator unhandled).
inline void start_detached(std::function<void()> work) { std::thread(std::move(work)).detach(); }

}  // namespace velmora
