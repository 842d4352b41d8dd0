#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::test_support {

// The printer's end of a link, as a printer simulator sees it: bytes from the connector come in,
// the simulator's answers go out. Reads that wait for more than one chunk keep the surplus for
// the next read.
class SimEndpoint {
 public:
  static constexpr std::chrono::milliseconds kForever{std::chrono::hours(1)};

  virtual ~SimEndpoint() = default;

  // Whatever arrived, waiting at most `wait` for the first byte; empty when nothing came.
  std::string read_some(std::chrono::milliseconds wait);
  // Everything up to and including `terminator`; nothing when `limit` passed, the owner is
  // stopping or the connector hung up first.
  std::optional<std::string> read_until(char terminator,
                                        std::chrono::milliseconds limit = kForever);
  // Exactly `count` bytes, on the same terms.
  std::optional<std::string> read_exact(size_t count, std::chrono::milliseconds limit = kForever);

  virtual void write(std::string_view bytes) = 0;
  // Ends the connection from the printer's side.
  virtual void hang_up() = 0;

  // True once the owner is being torn down; simulators return when it is.
  bool stopping() const { return stop_ && stop_->load(); }
  // True once the connector closed its end (TCP only: a pty's far end cannot tell).
  virtual bool connector_gone() const { return false; }
  // Waits until what was written waits at the connector's end (a pty's write puts it there);
  // false when `limit` passed first.
  virtual bool wait_delivered(std::chrono::milliseconds /*limit*/) { return true; }

 protected:
  explicit SimEndpoint(const std::atomic<bool>* stop) : stop_(stop) {}
  // One wait for bytes, at most `wait`; empty when none came.
  virtual std::string receive(std::chrono::milliseconds wait) = 0;

 private:
  template <class Done>
  std::optional<std::string> collect(std::chrono::milliseconds limit, Done done);

  const std::atomic<bool>* stop_;
  std::string pending_;
};

// A printer simulator: runs on its own thread with the printer's end of one connection and
// returns when it is done with it (or when the endpoint is stopping).
using Simulator = std::function<void(SimEndpoint&)>;

// What a simulator fed with the connector's bytes gives back: its answer, an answer that comes
// late, and whether it then closes the link. A printer answers in order: whatever follows a late
// answer comes after it. A printer with an overdue answer stays one answer behind: the next
// bytes it takes bring out the overdue answer, and their own answer is overdue in turn, until
// the printer is left alone long enough to catch up.
struct SimOutput {
  std::string reply;
  bool drop = false;
  std::string late;
  std::chrono::milliseconds late_by{0};

  // Appends the output of the next frame of the same bytes, keeping the answers in order.
  void then(SimOutput next);
};

// Serves one connection with such a simulator until the connector goes, the owner stops or the
// simulator drops the link; late answers are sent when due; `on_end` runs when the connection ends
// (a half frame must not outlive it). With `answer_lock`, feeding and answering happen under that
// lock, so that what the simulator records under it has been answered by the time a test sees it.
void serve_bytes(SimEndpoint& end, const std::function<SimOutput(std::string_view)>& feed,
                 const std::function<void()>& on_end, std::mutex* answer_lock = nullptr);

}  // namespace velmora::test_support
