#include "cloud/commands.h"
#include "common/pending.h"

namespace velmora::cloud {

Answer cloud_status(App&) { return not_yet_available("cloud_status"); }
Answer cloud_set_api_url(App&, const Json&) { return not_yet_available("cloud_set_api_url"); }
Answer cloud_request_pairing(App&) { return not_yet_available("cloud_request_pairing"); }
Answer cloud_poll_pairing(App&) { return not_yet_available("cloud_poll_pairing"); }
Answer cloud_pair_with_code(App&, const Json&) { return not_yet_available("cloud_pair_with_code"); }
Answer cloud_unpair(App&) { return not_yet_available("cloud_unpair"); }
Answer cloud_upload(App&, const Json&) { return not_yet_available("cloud_upload"); }
void heartbeat_loop(App&) {}

}  // namespace velmora::cloud
