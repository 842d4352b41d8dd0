/*
 * Keeps the single CloudState and its mutex as function-local statics; reset replaces the state
 * under that lock.
 */
#include "cloud/cloud_state.h"

namespace velmora::cloud {

namespace detail {
std::mutex& cloud_state_mutex() {
  static std::mutex mutex;
  return mutex;
}
CloudState& cloud_state_unlocked() {
  static CloudState state;
  return state;
}
}  // namespace detail

void reset_cloud_state() {
  with_cloud_state([](CloudState& s) { s = CloudState{}; });
}

}  // namespace velmora::cloud
