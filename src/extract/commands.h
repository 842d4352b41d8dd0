#pragma once

#include "common/app.h"
#include "common/command.h"

// The migration commands as the router runs them. Argument values are present; a value that
// cannot be read throws ArgError before anything else happens.
namespace velmora::extract {

Answer run_extraction(App& app, const Json& cfg);
Answer test_connection(App& app, const Json& conn);
Answer count_entities(App& app, const Json& conn);
Answer autodetect(App& app);
Answer ostrevo_detected(App& app);

}  // namespace velmora::extract
