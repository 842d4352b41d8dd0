#pragma once

#include <string>

namespace velmora::update {

// How a program ended, from its wait status, in the words of the update texts: "kod wyjścia 1",
// "sygnał 11".
std::string exit_status_text(int wait_status);

// The status a shell would give for it: the exit code, or 128 plus the signal.
int exit_code_of(int wait_status);

}  // namespace velmora::update
