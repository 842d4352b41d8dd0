#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/app.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "extract/extract_config.h"
#include "extract/legacy_db.h"

namespace velmora::extract {

// Sends one extract:progress event to all windows.
void emit_extract_progress(App& app, uint64_t step, uint64_t total, std::string_view entity,
                           std::string_view phase, std::optional<uint64_t> count);

// The content of manifest.json, before its pretty form.
Json build_manifest(const std::string& mode, int64_t now_ms, const Json& counts,
                    const Json& high_water_marks);

// Connects, creates the bundle folder, runs every selected pass in run order and writes the
// manifest. Answers the ExtractReport; fails only when the run cannot start (no connection, no
// folder), before any event and, for a refused connection, before anything is created.
Result<Json> write_extraction_bundle(App& app, const ExtractConfig& cfg, ConnectFn connect,
                                     const Clock& clock);

// The command body after its argument was read. The output folder is held for the whole run: a
// second run or an upload of the same folder meanwhile is refused.
Result<Json> run_extraction_with(App& app, const ExtractConfig& cfg, const Platform& platform,
                                 const Clock& clock);

}  // namespace velmora::extract
