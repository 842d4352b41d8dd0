/*
 * Tests the automatic search for the Firebird client library and the legacy database against a
 * fake Windows machine whose drives are folders in a temporary directory. FakeWindows answers
 * environment, folder and file questions and logs each one in asked. ScriptedProbe stands in for
 * the connection attempt: it returns a fixed outcome for each library path and records every
 * ConnConfig it receives. The tests cover settings-file parsing and path joining, then the ordered
 * candidate list, then how autodetect_firebird walks that list. A NotLoaded outcome moves on to
 * the next candidate, while Refused or Connected stops the search. The last test replaces the
 * script with the real client library, loaded through the fake drive paths.
 */
#include "extract/autodetect.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "build_config.h"
#include "common/text.h"
#include "extract/commands.h"
#include "support/fake_app.h"
#include "support/firebird_fixture.h"
#include "support/temp_dir.h"

namespace velmora::extract {
namespace {

namespace fs = std::filesystem;
using velmora::test_support::TempDir;

const std::string kWindowsOnly =
    "Migracja z Ostrevo dziala tylko na Windows, tam gdzie zainstalowany jest ten program.";
const std::string kLoadError = "error: Nie moge zaladowac biblioteki klienta Firebird";
constexpr const char* kProgram = "C:\\Program Files\\Velmora";
constexpr const char* kLocal = "C:\\Users\\anna\\AppData\\Local";
constexpr const char* kIni = "C:\\Users\\anna\\AppData\\Local\\TWK\\Ostrevox\\Std\\ostrev.ini";
constexpr const char* kFb5 = "C:\\Program Files\\Firebird\\Firebird_5_0\\bin\\fbclient.dll";
constexpr const char* kFb3 = "C:\\Program Files\\Firebird\\Firebird_3_0\\bin\\fbclient.dll";
constexpr const char* kFb25x86 =
    "C:\\Program Files (x86)\\Firebird\\Firebird_2_5\\bin\\fbclient.dll";

// A Windows computer over a folder: "C:\a\b" is <root>/C:/a/b. Records every question asked.
class FakeWindows final : public WindowsHost {
 public:
  // Environment variables that env() answers from; a name missing here reads as unset.
  std::map<std::string, std::string> vars;
  // What program_folder() and current_folder() return; tests set either one to std::nullopt to
  // model a folder that cannot be found.
  std::optional<std::string> program = kProgram;
  std::optional<std::string> current = "C:\\Users\\anna\\Downloads";
  // Mutable because the overrides are const yet must log; each entry is a short tag such as "env
  // LOCALAPPDATA", "read <path>" or "stat <path>", and the off-Windows test checks that it stays
  // empty.
  mutable std::vector<std::string> asked;

  // Maps a drive path onto the temp folder: for "C:\A\\B" the two-character drive "C:" becomes one
  // folder, and each non-empty backslash-separated piece is appended, so doubled or trailing
  // backslashes add nothing.
  fs::path local(const std::string& windows_path) const {
    auto colon = windows_path.find(':');
    if (colon != 1) return {};  // not a drive path: nothing on the fake drives
    fs::path out = root_.path() / windows_path.substr(0, 2);
    std::string rest = windows_path.substr(2);
    size_t at = 0;
    while (at < rest.size()) {
      size_t end = rest.find('\\', at);
      if (end == std::string::npos) end = rest.size();
      if (end > at) out /= rest.substr(at, end - at);
      // Stepping past the separator; on the last piece end equals rest.size(), so at moves beyond
      // the end and the loop stops.
      at = end + 1;
    }
    return out;
  }
  // Creates the parent folders first, so a test can place a file at any depth in one call; the
  // bytes are written unchanged.
  void put(const std::string& windows_path, std::string_view bytes) const {
    fs::path p = local(windows_path);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // A symlink lets a real shared library be loaded through a fake Windows path, which the
  // real-client test relies on.
  void link(const std::string& windows_path, const fs::path& target) const {
    fs::path p = local(windows_path);
    fs::create_directories(p.parent_path());
    fs::create_symlink(target, p);
  }

  std::optional<std::string> env(std::string_view name) const override {
    asked.push_back(fill("env {}", name));
    auto found = vars.find(std::string(name));
    if (found == vars.end()) return std::nullopt;
    return found->second;
  }
  std::optional<std::string> program_folder() const override {
    asked.push_back("program");
    return program;
  }
  std::optional<std::string> current_folder() const override {
    asked.push_back("current");
    return current;
  }
  // A file missing on the fake drive yields std::nullopt, which callers treat as no settings file.
  std::optional<std::string> read_file(const std::string& path) const override {
    asked.push_back(fill("read {}", path));
    std::ifstream in(local(path), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool is_regular_file(const std::string& path) const override {
    asked.push_back(fill("stat {}", path));
    std::error_code ec;
    auto p = local(path);
    // The empty check keeps bare names such as "fbclient.dll" from ever counting as a file on the
    // fake drives.
    return !p.empty() && fs::is_regular_file(p, ec);
  }

 private:
  // Folder under which each drive letter becomes a subfolder; every fake path resolves inside it.
  TempDir root_;
};

// A connector that answers from a script, one outcome per library path, and records each call.
struct ScriptedProbe {
  std::map<std::string, Probe> script;  // a path not in it cannot be loaded
  // Every ConnConfig passed in, in call order, so tests can check both how many attempts were made
  // and with what settings.
  std::vector<ConnConfig> calls;

  // The function captures this, so the ScriptedProbe must outlive each use of it; script entries
  // added after fn() is called still apply.
  ProbeFn fn() {
    return [this](const ConnConfig& conn) {
      calls.push_back(conn);
      auto found = script.find(conn.fbclient_path);
      if (found != script.end()) return found->second;
      // Any path that is not scripted fails to load with "<path>: not loadable", the text the
      // no-library test expects as the last error.
      return Probe{Probe::Outcome::NotLoaded, fill("{}: not loadable", conn.fbclient_path), {}};
    };
  }
};

// Shorthand for a successful connection with an empty error and the given character-set query
// rows.
Probe connected(std::vector<std::optional<std::string>> rows) {
  return Probe{Probe::Outcome::Connected, "", std::move(rows)};
}

// Lines match only on the exact, case-sensitive prefix after leading blanks; the value is trimmed,
// a value that is empty after trimming is skipped, and the first non-empty one wins.
TEST(LegacyIni, LastDataFileLine) {
  struct Case {
    const char* name;
    std::string ini;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"plain", "[Main]\nLastDataFile=D:\\Baza\\DATA.GDB\n", "D:\\Baza\\DATA.GDB"},
      {"blanks around, CRLF", "[Main]\r\n \tLastDataFile=D:\\B\\x.gdb  \r\nX=1\r\n",
       "D:\\B\\x.gdb"},
      {"spaces after the prefix only: skipped", "LastDataFile=   \nLastDataFile=E:\\y.gdb\n",
       "E:\\y.gdb"},
      {"only an empty one", "LastDataFile=\r\n", std::nullopt},
      {"lower-case prefix", "lastdatafile=D:\\x.gdb\n", std::nullopt},
      {"first of two wins", "LastDataFile=A.gdb\nLastDataFile=B.gdb", "A.gdb"},
      {"blanks inside the rest are kept", "LastDataFile=  C:\\Moje dane\\a b.gdb ",
       "C:\\Moje dane\\a b.gdb"},
      {"UTF-8 kept", "LastDataFile=C:\\Gabinet Łódź\\Data.gdb\n", "C:\\Gabinet Łódź\\Data.gdb"},
      {"windows-1250 read as such", "LastDataFile=C:\\Gabinet \xA3\xF3\x64\x9F\\Data.gdb\n",
       "C:\\Gabinet Łódź\\Data.gdb"},
      {"no such line", "[Main]\nLastDataDir=C:\\x\n", std::nullopt},
      {"empty file", "", std::nullopt},
  };
  // The case name is printed with any failure, so a failing row can be told apart from the others.
  for (const auto& c : cases) EXPECT_EQ(last_data_file(c.ini), c.path) << c.name;
}

TEST(LegacyIni, WindowsPathsAreJoinedWithBackslashes) {
  EXPECT_EQ(windows_join("C:\\A", "b.dll"), "C:\\A\\b.dll");
  EXPECT_EQ(windows_join("C:\\", "b.dll"), "C:\\b.dll");
  EXPECT_EQ(windows_join("C:\\A\\", "b.dll"), "C:\\A\\b.dll");
}

// Each missing piece, whether the variable or the settings file, gives std::nullopt rather than an
// error.
TEST(LegacyIni, DatabasePathFallsBackToTheDefault) {
  FakeWindows win;
  EXPECT_EQ(configured_legacy_db(win), std::nullopt);  // LOCALAPPDATA not set
  win.vars["LOCALAPPDATA"] = kLocal;
  EXPECT_EQ(configured_legacy_db(win), std::nullopt);  // no settings file
  win.put(kIni, "LastDataFile=D:\\Gabinet\\Data.gdb\r\n");
  EXPECT_EQ(configured_legacy_db(win), "D:\\Gabinet\\Data.gdb");
  win.vars["LOCALAPPDATA"] = std::string(kLocal) + "\\";  // a trailing separator is not doubled
  EXPECT_EQ(configured_legacy_db(win), "D:\\Gabinet\\Data.gdb");
}

TEST(LegacyIni, PresenceSearchLooksAtTheConfiguredFileThenTheDefault) {
  FakeWindows win;
  win.vars["LOCALAPPDATA"] = kLocal;
  // On-Windows platform whose locator runs the real search against win, so each presence() call
  // sees every file placed so far.
  Platform windows{true, nullptr, [&] { return locate_legacy_database(win); }};
  auto presence = [&] { return to_compact(ostrevo_presence(windows)); };

  EXPECT_EQ(presence(), R"({"present":false,"db_path":null,"from_config":false,"supported":true})");
  // Only the default database exists, so it is found with from_config false.
  win.put(kDefaultLegacyDbPath, "db");
  EXPECT_EQ(presence(),
            R"({"present":true,"db_path":"C:\\TWK\\Ostrevo\\Data\\Data.gdb","from_config":false,)"
            R"("supported":true})");
  // The configured file is named but missing: the default location still counts.
  win.put(kIni, "LastDataFile=D:\\Gabinet\\Data.gdb\n");
  EXPECT_EQ(presence(),
            R"({"present":true,"db_path":"C:\\TWK\\Ostrevo\\Data\\Data.gdb","from_config":false,)"
            R"("supported":true})");
  // Once the configured file exists it wins over the default, and from_config turns true.
  win.put("D:\\Gabinet\\Data.gdb", "db");
  EXPECT_EQ(presence(), R"({"present":true,"db_path":"D:\\Gabinet\\Data.gdb","from_config":true,)"
                        R"("supported":true})");
}

// Candidates are only paths that is_regular_file confirms, in a fixed order, with the bare name
// last so the system's own search still gets a turn.
TEST(AutodetectCandidates, ExistingFilesInOrderThenTheBareName) {
  FakeWindows win;
  // Nothing installed: only the system's search is left.
  EXPECT_EQ(client_candidates(win), std::vector<std::string>{"fbclient.dll"});

  for (const char* path : {"C:\\Program Files\\Velmora\\fbclient.dll",
                           "C:\\Program Files\\Velmora\\fbclient\\fbclient.dll", kFb3, kFb5,
                           kFb25x86, "C:\\Users\\anna\\Downloads\\fbclient.dll"}) {
    win.put(path, "x");
  }
  // A folder of that name is not a library.
  fs::create_directories(win.local("C:\\Program Files\\Firebird\\Firebird_4_0\\bin\\fbclient.dll"));
  const std::vector<std::string> installed = {
      "C:\\Program Files\\Velmora\\fbclient.dll",
      "C:\\Program Files\\Velmora\\fbclient\\fbclient.dll",
      kFb5,
      kFb3,
      kFb25x86,
      "fbclient.dll",
  };
  // The library in the current folder (a download folder) is never picked up.
  EXPECT_EQ(client_candidates(win), installed);

  // Started from its own folder: the current folder's candidate repeats the first and goes.
  win.current = kProgram;
  EXPECT_EQ(client_candidates(win), installed);

  // The executable's folder unknown: the two beside it are left out, the current folder too.
  win.program = std::nullopt;
  EXPECT_EQ(client_candidates(win),
            (std::vector<std::string>{kFb5, kFb3, kFb25x86, "fbclient.dll"}));
}

// The Fb5 library fails to load and Fb3 connects, so the search stops at the second candidate, and
// the "  WIN1250   " row comes back trimmed.
TEST(AutodetectSearch, FirstLoadableLibraryConnectsAndReadsTheCharset) {
  FakeWindows win;
  win.vars = {{"LOCALAPPDATA", kLocal}, {"USERPROFILE", "C:\\Users\\anna"}};
  // Blanks around the configured value are trimmed before it becomes db_path.
  win.put(kIni, "[Ostrevo]\r\nLastDataFile= D:\\Gabinet\\Data.gdb \r\n");
  win.put(kFb5, "32-bit");
  win.put(kFb3, "64-bit");
  ScriptedProbe probe;
  probe.script[kFb5] = {Probe::Outcome::NotLoaded, "error: LoadLibraryExW failed", {}};
  probe.script[kFb3] = connected({"  WIN1250   "});

  // Output goes to Desktop under USERPROFILE, and tried lists both attempts in order, including
  // the failed one.
  Json answer = autodetect_firebird(win, probe.fn(), "sekretne1");
  EXPECT_EQ(to_compact(answer),
            R"({"fbclient":"C:\\Program Files\\Firebird\\Firebird_3_0\\bin\\fbclient.dll",)"
            R"("db_path":"D:\\Gabinet\\Data.gdb",)"
            R"("output_dir":"C:\\Users\\anna\\Desktop\\migracja-ostrevo","connected":true,)"
            R"("charset":"WIN1250",)"
            R"("message":"Połączono automatycznie. Baza: D:\\Gabinet\\Data.gdb. )"
            R"(Zestaw znaków: WIN1250.",)"
            R"("tried":["C:\\Program Files\\Firebird\\Firebird_5_0\\bin\\fbclient.dll",)"
            R"("C:\\Program Files\\Firebird\\Firebird_3_0\\bin\\fbclient.dll"]})");
  // Both attempts use the same fixed connection settings; only fbclient_path differs between them.
  ASSERT_EQ(probe.calls.size(), 2u);
  for (const auto& call : probe.calls) {
    EXPECT_EQ(call.host, "localhost");
    EXPECT_EQ(call.port, 3050);
    EXPECT_EQ(call.db_path, "D:\\Gabinet\\Data.gdb");
    EXPECT_EQ(call.user, "SYSDBA");
    EXPECT_EQ(call.pass, "sekretne1");
  }
  // The password passed in must not appear anywhere in the JSON answer.
  EXPECT_EQ(answer.dump().find("sekretne1"), std::string::npos);
}

// A failed query, an empty result and a NULL value all leave charset null and show "?" in the
// message, while connected stays true.
TEST(AutodetectSearch, CharsetMissingOrNullShowsAQuestionMark) {
  FakeWindows win;
  using Rows = std::vector<std::optional<std::string>>;
  const std::optional<Rows> outcomes[] = {
      std::nullopt,           // the query failed
      Rows{},                 // no row
      Rows(1, std::nullopt),  // a NULL character set
  };
  for (const auto& rows : outcomes) {
    ScriptedProbe probe;
    probe.script["fbclient.dll"] = {Probe::Outcome::Connected, "", rows};
    Json answer = autodetect_firebird(win, probe.fn(), "p");
    EXPECT_TRUE(answer["connected"].get<bool>());
    EXPECT_TRUE(answer["charset"].is_null());
    EXPECT_EQ(answer["message"],
              "Połączono automatycznie. Baza: C:\\TWK\\Ostrevo\\Data\\Data.gdb. Zestaw znaków: ?.");
    EXPECT_EQ(answer["output_dir"], "C:\\TWK\\migracja-ostrevo");  // USERPROFILE not set
  }
}

TEST(AutodetectSearch, ARefusedAttachmentEndsTheSearchWhateverItsWords) {
  FakeWindows win;
  win.put(kFb5, "x");
  win.put(kFb3, "x");
  // A database error that mentions "not found" is still the server's refusal, not a bad library.
  const std::string refusal =
      "sql error -902: I/O error during \"CreateFile (open)\" operation for file "
      "\"C:\\TWK\\Ostrevo\\Data\\Data.gdb\"\nError while trying to open file\nThe system cannot "
      "find the file specified. (not found)\n";
  ScriptedProbe probe;
  probe.script[kFb5] = {Probe::Outcome::Refused, refusal, {}};
  probe.script[kFb3] = connected({"WIN1250"});

  // Refused on the first candidate stops the search even though the next one is scripted to
  // connect, and the refusal text is quoted whole in the message.
  Json answer = autodetect_firebird(win, probe.fn(), "p");
  EXPECT_EQ(answer["fbclient"], kFb5);
  EXPECT_FALSE(answer["connected"].get<bool>());
  EXPECT_TRUE(answer["charset"].is_null());
  EXPECT_EQ(answer["message"], "Znaleziono bibliotekę, ale połączenie nieudane: " + refusal);
  EXPECT_EQ(answer["tried"], Json::array({kFb5}));
  // Exactly one call: a refusal is treated as a server answer, not as a library to skip.
  EXPECT_EQ(probe.calls.size(), 1u);
}

TEST(AutodetectSearch, NoLoadableLibraryNamesTheLastError) {
  FakeWindows win;
  ScriptedProbe probe;
  // With nothing installed only the bare name is tried; it is unscripted, so its error is the one
  // named.
  Json answer = autodetect_firebird(win, probe.fn(), "p");
  EXPECT_EQ(to_compact(answer),
            R"({"fbclient":null,"db_path":"C:\\TWK\\Ostrevo\\Data\\Data.gdb",)"
            R"("output_dir":"C:\\TWK\\migracja-ostrevo","connected":false,"charset":null,)"
            R"("message":"Nie znaleziono działającej biblioteki fbclient (64-bit). )"
            R"(Ostatni błąd: fbclient.dll: not loadable","tried":["fbclient.dll"]})");

  win.put(kFb5, "x");
  win.put(kFb25x86, "x");
  probe.script[kFb25x86] = {Probe::Outcome::NotLoaded, "error: LoadLibraryExW failed", {}};
  // tried lists every candidate in order, and the message names only the error of the last one,
  // the bare name.
  answer = autodetect_firebird(win, probe.fn(), "p");
  EXPECT_EQ(answer["tried"], Json::array({kFb5, kFb25x86, "fbclient.dll"}));
  EXPECT_EQ(answer["message"],
            "Nie znaleziono działającej biblioteki fbclient (64-bit). Ostatni błąd: fbclient.dll: "
            "not loadable");
}

TEST(AutodetectCommand, OffWindowsAnswersTheFixedTextAndReadsNothing) {
  FakeWindows win;
  win.vars["LOCALAPPDATA"] = kLocal;
  ScriptedProbe probe;
  auto answer = autodetect_with(Platform{false, nullptr, nullptr}, win, probe.fn());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), kWindowsOnly);
  // Nothing asked and nothing probed: the platform check comes before any read.
  EXPECT_TRUE(win.asked.empty());
  EXPECT_TRUE(probe.calls.empty());

  // The product's own command on this system.
  velmora::test_support::FakeApp app(fs::temp_directory_path());
  // The product's command on this POSIX test build takes the same off-Windows branch.
  auto product = autodetect(app);
  ASSERT_FALSE(product.ok());
  EXPECT_EQ(product.error(), kWindowsOnly);

  // On Windows the same body searches, with the administrator's default password.
  auto on_windows = autodetect_with(Platform{true, nullptr, nullptr}, win, probe.fn());
  ASSERT_TRUE(on_windows.ok());
  ASSERT_EQ(probe.calls.size(), 1u);
  // Without a password argument the search uses the build's legacy administrator password and
  // keeps it out of the answer.
  EXPECT_EQ(probe.calls[0].pass, build::kLegacyAdminPassword);
  EXPECT_EQ(on_windows->dump().find(build::kLegacyAdminPassword), std::string::npos);
}

bool local_port_open(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return open;
}

// Loads the library by name and asks dladdr which file holds the symbol; it returns an empty path
// when either the library or the symbol cannot be found.
fs::path library_file(const char* name, const char* symbol) {
  void* handle = ::dlopen(name, RTLD_NOW);
  Dl_info info{};
  if (!handle || !::dladdr(::dlsym(handle, symbol), &info)) return {};
  return info.dli_fname;
}

// The real client library with no server on the port: a file that is no library and a library
// without the client functions are passed over; the real client loads, is refused and ends it.
TEST(AutodetectRealClient, NoServerRunningEndsAtTheFirstLoadableLibrary) {
  // A listening server would turn the expected refusal into something else, so the test is skipped
  // in that case.
  if (local_port_open(3050)) GTEST_SKIP() << "something listens on 127.0.0.1:3050";
  velmora::test_support::use_embedded_firebird();
  fs::path fbclient = library_file(velmora::test_support::kTestFbClient, "isc_attach_database");
  fs::path zlib = library_file("libz.so.1", "inflate");
  ASSERT_FALSE(fbclient.empty());
  ASSERT_FALSE(zlib.empty());

  FakeWindows win;
  // Not a library this system can load, so loading it fails and the search moves on.
  win.put(kFb5, "MZ\x90 a 32-bit Windows library");
  // zlib loads but lacks the client functions, so it also counts as not loadable.
  win.link(kFb3, zlib);
  win.link("C:\\Program Files\\Velmora\\fbclient\\fbclient.dll", fbclient);
  win.link(kFb25x86, fbclient);
  // The probe as the product runs it, with the fake drive's paths given to the loader.
  std::vector<std::string> loaded;
  // Translates fake drive paths to real files before the real probe runs; bare names have no local
  // path and are passed unchanged to the loader.
  ProbeFn probe = [&](const ConnConfig& conn) {
    ConnConfig local = conn;
    if (auto p = win.local(conn.fbclient_path); !p.empty()) local.fbclient_path = p.string();
    loaded.push_back(local.fbclient_path);
    return probe_firebird(local);
  };

  // Without the packaged client: the two broken files are skipped after their load errors.
  fs::remove(win.local("C:\\Program Files\\Velmora\\fbclient\\fbclient.dll"));
  Json answer = autodetect_firebird(win, probe, "masterkey");
  // The Fb5 file and zlib are skipped after their load errors; the real client at Fb25x86 loads,
  // and the refusal ends the search there.
  EXPECT_EQ(answer["tried"], Json::array({kFb5, kFb3, kFb25x86}));
  EXPECT_EQ(answer["fbclient"], kFb25x86);
  EXPECT_FALSE(answer["connected"].get<bool>());
  std::string message = answer["message"];
  EXPECT_EQ(message.rfind("Znaleziono bibliotekę, ale połączenie nieudane: sql error -902: ", 0),
            0u)
      << message;
  // The refusal text from the client names the host it tried, but it must never contain the
  // password.
  EXPECT_NE(message.find("localhost"), std::string::npos) << message;
  EXPECT_EQ(message.find("masterkey"), std::string::npos);

  // A library that lacks a client function counts as one that cannot be loaded.
  auto zlib_probe =
      probe_firebird(ConnConfig{zlib.string(), "localhost", 3050, "x", "SYSDBA", "p"});
  EXPECT_EQ(zlib_probe.outcome, Probe::Outcome::NotLoaded);
  EXPECT_NE(zlib_probe.error.find("brak funkcji isc_attach_database"), std::string::npos);
  EXPECT_EQ(zlib_probe.error.rfind(kLoadError, 0), 0u);

  // Only the bare name, which this system's search does not resolve.
  FakeWindows bare;
  // The bare name does not resolve on this system, so no library is found and the message begins
  // with the load-error prefix.
  answer = autodetect_firebird(bare, probe, "masterkey");
  EXPECT_EQ(answer["tried"], Json::array({"fbclient.dll"}));
  EXPECT_TRUE(answer["fbclient"].is_null());
  message = answer["message"];
  EXPECT_EQ(
      message.rfind("Nie znaleziono działającej biblioteki fbclient (64-bit). Ostatni błąd: " +
                        kLoadError + " fbclient.dll: ",
                    0),
      0u)
      << message;
}

}  // namespace
}  // namespace velmora::extract
