/*
 * cloud_upload ignores both arguments and answers not_yet_available for its own name.
 */
#include "cloud/commands.h"
#include "common/pending.h"

namespace velmora::cloud {

Answer cloud_upload(App&, const Json&) { return not_yet_available("cloud_upload"); }

}  // namespace velmora::cloud
