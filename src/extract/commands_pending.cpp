/*
 * Answers autodetect with the not-yet-available reply. autodetect.cpp defines the same function,
 * so a program links only one of the two.
 */
#include "common/pending.h"
#include "extract/commands.h"

namespace velmora::extract {

Answer autodetect(App&) { return not_yet_available("autodetect"); }

}  // namespace velmora::extract
