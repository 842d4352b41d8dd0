/*
 * Supplies the real system clocks behind Clock: wall time in epoch milliseconds, steady time,
 * sleeps, the local hour and the time since boot. system_clock hands every caller one shared
 * function-local instance, and wait_for keeps the base class's condition-variable wait.
 */
#include "common/clock.h"

#include <time.h>

#include <ctime>
#include <thread>

#include "common/files.h"
#include "common/text.h"

namespace velmora {
namespace {

class SystemClock final : public Clock {
 public:
  int64_t now_ms() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  Monotonic monotonic() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
  int local_hour() const override {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a tm that this call owns, so concurrent callers do not share the static
    // buffer that std::localtime would use.
    localtime_r(&now, &local);
    return local.tm_hour;
  }
  BootTime boot_time() const override {
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return {};  // no boot id: never the same boot
    using namespace std::chrono;
    // CLOCK_BOOTTIME keeps counting through suspends; 12 s and 500000000 ns, for example, become
    // 12500 ms.
    return {boot_id(), duration_cast<milliseconds>(seconds(now.tv_sec) + nanoseconds(now.tv_nsec))};
  }

 private:
  // The kernel's identity of this boot; read once, it cannot change while the process lives.
  static const std::string& boot_id() {
    static const std::string id = [] {
      auto file = read_file("/proc/sys/kernel/random/boot_id");
      // A failed read leaves the id empty for the whole process, so every reading then has no boot
      // id.
      return file.ok() ? std::string(trim(file.bytes)) : std::string();
    }();
    return id;
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace velmora
