/*
 * Answers --version and --help before startup: the first of them among the arguments is written to
 * `out` with status 0, and anything else is left to the normal start.
 */
#include "shell/command_line.h"

#include <string_view>

#include "build_config.h"

namespace velmora::shell {

std::optional<int> answer_command_line(int argc, const char* const* argv, std::ostream& out) {
  // Scanning starts at argv[1] and skips unknown arguments, so "prog --foo -v" still prints the
  // version.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version" || arg == "-v") {
      out << build::kProductName << ' ' << build::kVersion << '\n';
      return 0;
    }
    if (arg == "--help" || arg == "-h") {
      out << "Użycie: " << build::kProgramName << " [--version | --help]\n\n"
          << build::kProductName
          << " łączy komputer lecznicy z usługą w chmurze: drukuje paragony fiskalne,\n"
             "przenosi dane z Ostrevo i sam się aktualizuje. Działa w zasobniku systemowym;\n"
             "drugie uruchomienie pokazuje okno już działającego programu.\n\n"
             "  --version  wypisuje wersję i kończy\n"
             "  --help     wypisuje tę pomoc i kończy\n";
      return 0;
    }
  }
  return std::nullopt;
}

}  // namespace velmora::shell
