#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::extract {

// The Windows computer that the legacy program was installed on, as the installation search
// sees it. Paths are Windows texts joined with "\"; tests answer from a folder standing in for
// the drives.
class WindowsHost {
 public:
  virtual ~WindowsHost() = default;
  // The variable's value; nothing when it is not set or not valid Unicode.
  virtual std::optional<std::string> env(std::string_view name) const = 0;
  // The folder of the running executable; nothing when it cannot be learned.
  virtual std::optional<std::string> program_folder() const = 0;
  virtual std::optional<std::string> current_folder() const = 0;
  // The whole file; nothing when it cannot be read.
  virtual std::optional<std::string> read_file(const std::string& path) const = 0;
  virtual bool is_regular_file(const std::string& path) const = 0;
};

// The host this program runs on. Only the Windows build gets past the platform gate to use it.
const WindowsHost& system_windows_host();

inline constexpr const char* kDefaultLegacyDbPath = "C:\\TWK\\Ostrevo\\Data\\Data.gdb";

// "{base}\{name}", without doubling a separator that the base already ends with.
std::string windows_join(std::string_view base, std::string_view name);

// The database named by the legacy program's settings file: the first line that starts with
// "LastDataFile=" (case matters) after trimming and has a non-empty rest. Bytes that are not
// valid UTF-8 are read as windows-1250, the code page the legacy program writes.
std::optional<std::string> last_data_file(std::string_view ini_bytes);

// The same, read from {LOCALAPPDATA}\TWK\Ostrevox\Std\ostrev.ini.
std::optional<std::string> configured_legacy_db(const WindowsHost& host);

// Where the legacy database is: the configured file, else the default one, when it exists.
struct LegacyDatabase {
  std::string db_path;
  bool from_config = false;
};
std::optional<LegacyDatabase> locate_legacy_database(const WindowsHost& host);

}  // namespace velmora::extract
