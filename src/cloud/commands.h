#pragma once

#include "common/app.h"
#include "common/command.h"

// The cloud commands as the router runs them. Argument values are present; a value that cannot
// be read throws ArgError before anything else happens.
namespace velmora::cloud {

Answer cloud_status(App& app);
Answer cloud_set_api_url(App& app, const Json& url);
Answer cloud_request_pairing(App& app);
Answer cloud_poll_pairing(App& app);
Answer cloud_pair_with_code(App& app, const Json& code);
Answer cloud_unpair(App& app);
Answer cloud_upload(App& app, const Json& dir);

// Body of the heartbeat thread; never returns once the cloud connector is built.
void heartbeat_loop(App& app);

}  // namespace velmora::cloud
