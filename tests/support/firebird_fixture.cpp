#include "support/firebird_fixture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "common/files.h"

namespace velmora::test_support {
namespace {

namespace fs = std::filesystem;

uint64_t fnv1a(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

fs::path cache_dir() {
  fs::path dir = fs::temp_directory_path() / "vv-firebird-fixtures";
  fs::create_directories(dir);
  return dir;
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Runs isql-fb on the script; its output goes to a log beside the database.
void run_isql(const fs::path& script, const fs::path& log) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execlp("isql-fb", "isql-fb", "-q", "-b", "-i", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("isql-fb failed on " + script.string() + ": " + read_fixture(log));
  }
}

fs::path built_database(std::string_view script) {
  fs::path dir = cache_dir();
  std::string stem = std::to_string(fnv1a(script));
  fs::path target = dir / (stem + ".fdb");
  int lock = ::open((dir / (stem + ".lock")).c_str(), O_RDWR | O_CREAT, 0644);
  if (lock < 0) throw std::runtime_error("cannot open the fixture lock");
  ::flock(lock, LOCK_EX);
  if (!fs::exists(target)) {
    fs::path building = dir / (stem + ".building.fdb");
    fs::remove(building);
    std::string full = "SET NAMES UTF8;\nCREATE DATABASE '" + building.string() +
                       "' USER 'SYSDBA' DEFAULT CHARACTER SET WIN1250;\n" + std::string(script) +
                       "\nCOMMIT;\n";
    fs::path sql = dir / (stem + ".sql");
    write_text(sql, full);
    try {
      run_isql(sql, dir / (stem + ".log"));
    } catch (...) {
      fs::remove(building);
      ::close(lock);
      throw;
    }
    fs::rename(building, target);
  }
  ::close(lock);
  return target;
}

// The embedded engine keeps threads running until it is shut down; stopping them before the
// process ends keeps LeakSanitizer's exit check from tripping over them.
void shut_down_engine() {
  void* lib = ::dlopen(kTestFbClient, RTLD_NOW | RTLD_NOLOAD);
  if (!lib) return;
  using Shutdown = int (*)(unsigned int timeout_ms, int reason);
  if (auto shutdown = reinterpret_cast<Shutdown>(::dlsym(lib, "fb_shutdown"))) {
    constexpr int kAppStopped = -3;
    shutdown(10000, kAppStopped);
  }
  ::dlclose(lib);
}

}  // namespace

void use_embedded_firebird() {
  static const bool done = [] {
    fs::path lock = fs::temp_directory_path() / "vv-firebird-lock";
    fs::create_directories(lock);
    ::setenv("FIREBIRD_LOCK", lock.c_str(), 0);
    // Loaded here first so that this hook is registered after the library's own exit hooks and
    // the sanitizers', and therefore runs before them.
    ::dlopen(kTestFbClient, RTLD_NOW | RTLD_NODELETE);
    std::atexit(shut_down_engine);
    return true;
  }();
  (void)done;
}

FirebirdDatabase::FirebirdDatabase(std::string_view script) {
  use_embedded_firebird();
  path_ = dir_.path() / "legacy.fdb";
  fs::copy_file(built_database(script), path_);
}

std::string read_fixture(const fs::path& path) { return read_file(path).bytes; }

}  // namespace velmora::test_support

// The sanitizer's exit scan reads the thread-local blocks of the engine's modules through a stale
// table and crashes, so thread-local storage is left out of its roots; programs that use the
// embedded engine link this file. Without those roots, the dynamic loader's own lists, which
// only thread-local storage points to, would show as leaks (among them the extra name that a
// library loaded again under another path gets).
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:_dl_map_object_deps\nleak:add_name_to_object\n";
}
