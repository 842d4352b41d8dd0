#include "common/pending.h"
#include "extract/commands.h"

namespace velmora::extract {

Answer run_extraction(App&, const Json&) { return not_yet_available("run_extraction"); }
Answer autodetect(App&) { return not_yet_available("autodetect"); }

}  // namespace velmora::extract
