/*
 * Implements the buffered reads of SimEndpoint and the serving loop the printer simulators share.
 * Reads call the virtual receive in slices of at most 20 ms, so the stop flag and a hung-up
 * connector are checked between them, and bytes beyond what a read needed stay in pending_ for the
 * next one. serve_bytes loops reading, feeding and answering, with a queue of late answers that
 * keeps the output in the order a printer would send it.
 */
#include "support/sim_endpoint.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace velmora::test_support {
namespace {
// Waits are cut into slices so that a stopping owner is noticed quickly.
constexpr std::chrono::milliseconds kSlice{20};
}  // namespace

std::string SimEndpoint::read_some(std::chrono::milliseconds wait) {
  if (!pending_.empty()) return std::exchange(pending_, {});
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // With a 50 ms wait it receives for 20, 20, then 10 ms, and returns after that last slice
    // because only 10 were left.
    auto got = receive(std::clamp(left, std::chrono::milliseconds(0), kSlice));
    if (!got.empty() || left <= kSlice || stopping() || connector_gone()) return got;
  }
}

template <class Done>
std::optional<std::string> SimEndpoint::collect(std::chrono::milliseconds limit, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // done sees the leftovers plus what arrived so far and returns where its match ends, or npos.
  std::string have = std::exchange(pending_, {});
  for (;;) {
    if (size_t end = done(have); end != std::string::npos) {
      // The surplus goes back: read_until('\n') over "ab\ncd" returns "ab\n" and keeps "cd" for
      // the next read.
      pending_ = have.substr(end);
      have.resize(end);
      return have;
    }
    if (stopping() || connector_gone() || std::chrono::steady_clock::now() >= deadline) {
      // On timeout, stop or hang-up the partial bytes are kept for the next read, not lost.
      pending_ = std::move(have);
      return std::nullopt;
    }
    have += receive(kSlice);
  }
}

std::optional<std::string> SimEndpoint::read_until(char terminator,
                                                   std::chrono::milliseconds limit) {
  return collect(limit, [terminator](const std::string& have) {
    auto at = have.find(terminator);
    return at == std::string::npos ? at : at + 1;
  });
}

std::optional<std::string> SimEndpoint::read_exact(size_t count, std::chrono::milliseconds limit) {
  return collect(limit, [count](const std::string& have) {
    return have.size() >= count ? count : std::string::npos;
  });
}

// While nothing is late, the next reply joins the on-time reply and its late part becomes this
// one's; once something is late, all that follows goes behind it, delayed by the larger of the two
// delays.
void SimOutput::then(SimOutput next) {
  drop = drop || next.drop;
  if (late.empty()) {
    reply += next.reply;
    late = std::move(next.late);
    late_by = next.late_by;
  } else {
    late += next.reply + next.late;
    late_by = std::max(late_by, next.late_by);
  }
}

void serve_bytes(SimEndpoint& end, const std::function<SimOutput(std::string_view)>& feed,
                 const std::function<void()>& on_end, std::mutex* answer_lock) {
  using Clock = std::chrono::steady_clock;
  struct Due {
    Clock::time_point at;
    std::string bytes;
  };
  // Answers not sent yet, in order. While one is overdue the printer stays behind: what it
  // takes next goes out its overdue answers first, and its own answer waits in turn.
  std::deque<Due> late;
  // The delay of the last late answer; answers queued while the printer is behind get it too.
  std::chrono::milliseconds lag{0};
  Clock::time_point behind_until{};
  auto send_due = [&] {
    while (!late.empty() && late.front().at <= Clock::now()) {
      end.write(late.front().bytes);
      late.pop_front();
    }
  };
  while (!end.stopping() && !end.connector_gone()) {
    send_due();
    auto wait = std::chrono::milliseconds(50);
    if (!late.empty()) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(late.front().at - Clock::now());
      wait = std::clamp(left, std::chrono::milliseconds(1), wait);
    }
    std::string got = end.read_some(wait);
    if (got.empty()) continue;
    std::unique_lock<std::mutex> held;
    if (answer_lock) held = std::unique_lock(*answer_lock);
    // Behind while answers are queued or while the last lag has not passed since one was queued
    // behind.
    const bool behind = !late.empty() || Clock::now() < behind_until;
    // New bytes flush every queued answer at once, due or not, before they are fed.
    for (; !late.empty(); late.pop_front()) end.write(late.front().bytes);
    SimOutput out = feed(got);
    if (behind) {
      std::string answer = out.reply + out.late;
      // While behind, reply and late part are queued together at the current lag, and the behind
      // window is extended by that lag.
      if (!answer.empty()) late.push_back({Clock::now() + lag, std::move(answer)});
      behind_until = Clock::now() + lag;
    } else {
      if (!out.reply.empty()) end.write(out.reply);
      if (!out.late.empty()) {
        lag = out.late_by;
        late.push_back({Clock::now() + lag, std::move(out.late)});
      }
    }
    if (out.drop) {
      // Every queued answer goes out before the hang-up, so a dropped link follows all earlier
      // answers.
      for (; !late.empty(); late.pop_front()) end.write(late.front().bytes);
      end.hang_up();
      break;
    }
  }
  on_end();
}

}  // namespace velmora::test_support
