#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/clock.h"

namespace velmora::fiscal {

// A moment kept in the job file, to tell later how long ago it was, across suspends, restarts of
// the program and restarts of the computer. Within one boot the age counts on the boot time, which
// includes suspends and ignores changes of the wall clock. Across a restart of the computer only
// the wall clock is left: the time the computer was off counts from it, but never less than
// nothing (a clock set back) and never more than kLongestBelievedDowntime (a clock set forward
// looks the same as a long shutdown; a day keeps a wrong clock from ageing anything by years).
struct Moment {
  std::string boot_id;  // empty: the boot was not known
  int64_t boot_ms = 0;  // the boot time then
  int64_t wall_ms = 0;  // the wall clock then, ms since the epoch
  int64_t age_ms = 0;   // how old it already was then (what earlier boots counted)

  bool operator==(const Moment&) const = default;
};

inline constexpr std::chrono::hours kLongestBelievedDowntime{24};

// Now, with no age.
Moment moment_now(const Clock& clock);
// How long ago the moment was.
std::chrono::milliseconds age_of(const Moment& moment, const Clock& clock);
// The same age, counted from now: what the file keeps, so that the wall clock measures only the
// time since the last write.
Moment carried_to_now(const Moment& moment, const Clock& clock);

}  // namespace velmora::fiscal
