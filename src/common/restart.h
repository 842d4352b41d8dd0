#pragma once

#include <filesystem>
#include <string>

namespace velmora {

// Keeps the arguments and the environment the program started with; the running program changes
// its own environment later (search path, engine flags), and a restart must not inherit that.
void remember_start(int argc, char** argv);

// Replaces this process with `program`, given the saved arguments (after the program name) and
// the saved environment; every descriptor above 2 is closed on exec. Returns only when the
// replacement failed, with the system's text.
std::string exec_program(const std::filesystem::path& program);

// Marks every descriptor above 2 close-on-exec.
void close_descriptors_on_exec();

}  // namespace velmora
