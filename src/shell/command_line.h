#pragma once

#include <optional>
#include <ostream>

namespace velmora::shell {

// Answers --version and --help before anything of the desktop starts (the installer runs a new
// version with --version, with or without a display). The exit status when answered; nothing
// when the program should start as usual.
std::optional<int> answer_command_line(int argc, const char* const* argv, std::ostream& out);

}  // namespace velmora::shell
