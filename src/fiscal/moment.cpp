#include "fiscal/moment.h"

#include <algorithm>

namespace velmora::fiscal {
namespace {

using std::chrono::milliseconds;

int64_t believed_downtime(int64_t span_ms) {
  return std::clamp<int64_t>(span_ms, 0, milliseconds(kLongestBelievedDowntime).count());
}

}  // namespace

Moment moment_now(const Clock& clock) {
  BootTime boot = clock.boot_time();
  return Moment{std::move(boot.boot_id), boot.since_boot.count(), clock.now_ms(), 0};
}

milliseconds age_of(const Moment& moment, const Clock& clock) {
  const BootTime boot = clock.boot_time();
  const int64_t wall = clock.now_ms();
  const int64_t since_boot = boot.since_boot.count();
  int64_t passed = 0;
  if (!boot.boot_id.empty() && boot.boot_id == moment.boot_id && since_boot >= moment.boot_ms) {
    passed = since_boot - moment.boot_ms;
  } else if (!boot.boot_id.empty() && !moment.boot_id.empty()) {
    // Another boot: the time this boot has run is exact; the wall clock tells the rest, from
    // the moment to the start of this boot.
    passed = believed_downtime(wall - since_boot - moment.wall_ms) + since_boot;
  } else {
    // A boot not known, now or then (entries of earlier versions kept only the wall clock): the
    // wall clock tells it all, never the time since this boot began.
    passed = believed_downtime(wall - moment.wall_ms);
  }
  return milliseconds(std::max<int64_t>(0, moment.age_ms) + passed);
}

Moment carried_to_now(const Moment& moment, const Clock& clock) {
  Moment now = moment_now(clock);
  now.age_ms = age_of(moment, clock).count();
  return now;
}

}  // namespace velmora::fiscal
