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

// The installed launcher waits for the program it starts and names itself to it in this
// variable (its process id). A program that its launcher waits for restarts by ending with
// kRestartStatus: the launcher then starts what `current` names, and watches that start too.
inline constexpr const char* kLauncherVariable = "VEVUDIZIZU_LAUNCHER";
inline constexpr int kRestartStatus = 75;

// Whether the launcher named in the environment is this process's parent.
bool launcher_waits_for_me();

// Restarts into `program`: through the launcher that waits for this process when there is one
// (the process ends), else by exec_program. Returns only when that failed, with the system's text.
std::string restart_program(const std::filesystem::path& program);

}  // namespace velmora
