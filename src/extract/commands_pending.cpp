#include "common/pending.h"
#include "extract/commands.h"

namespace velmora::extract {

Answer run_extraction(App&, const Json&) { return not_yet_available("run_extraction"); }
Answer test_connection(App&, const Json&) { return not_yet_available("test_connection"); }
Answer count_entities(App&, const Json&) { return not_yet_available("count_entities"); }
Answer autodetect(App&) { return not_yet_available("autodetect"); }
Answer ostrevo_detected(App&) { return not_yet_available("ostrevo_detected"); }

}  // namespace velmora::extract
