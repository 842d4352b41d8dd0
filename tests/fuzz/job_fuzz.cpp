// Feeds arbitrary job lists to the readers of the service's fiscal jobs and their payloads.
#include "common/json.h"
#include "fiscal/job.h"
#include "fuzz_check.h"

using namespace velmora;
using namespace velmora::fiscal;
using velmora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto json = parse_json(fuzz::as_text(data, size), DuplicateKeys::KeepLast);
  if (!json) return 0;
  const Json& list = json->is_object() && json->contains("jobs") ? (*json)["jobs"] : *json;
  if (list.is_array()) {
    for (const auto& item : list) {
      auto job = read_job(item);
      if (!job) check(!job.error().empty());
    }
  }
  (void)read_job(*json);
  (void)deserialize_payload(*json);
  (void)deserialize_line(*json);
  (void)deserialize_payment_part(*json);
  return 0;
}
