/*
 * Tests the fiscal printer settings kept in fiscal.json under the app's configuration folder. It
 * covers loading with fallback to defaults, the exact saved layout, the validation rules and their
 * messages, and the reader's error wording. It also covers fiscal_config_set, which validates,
 * saves, emits "fiscal:changed" and wakes the job poller. FiscalConfigFile gives each test a fresh
 * TempDir with a FakeApp pointed at its cfg folder, and file(), put() and stored() reach that file
 * directly. The FiscalConfigRules tests work on records and Json values alone.
 */
#include "fiscal/fiscal_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/files.h"
#include "fiscal/commands.h"
#include "fiscal/worker_state.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace velmora::fiscal {
namespace {

using test_support::FakeApp;
using test_support::TempDir;

// Builds a posnet record that keeps the default connection, which the saved file shows as "usb",
// with only port and baud set.
FiscalConfig serial(std::string port, uint32_t baud = 9600) {
  FiscalConfig c;
  c.model = "posnet";
  c.port = std::move(port);
  c.baud = baud;
  return c;
}

// Builds an elzab record on the network connection with host and TCP port set; the port defaults
// to 6001.
FiscalConfig network(std::string host, uint16_t tcp_port = 6001) {
  FiscalConfig c;
  c.model = "elzab";
  c.connection = "network";
  c.host = std::move(host);
  c.tcp_port = tcp_port;
  return c;
}

class FiscalConfigFile : public testing::Test {
 protected:
  // FakeApp is handed the same cfg folder, so load, save and get all work on this very file.
  std::filesystem::path file() const { return dir.path() / "cfg" / "fiscal.json"; }
  // Creates the folder first, since nothing may have made it yet, then writes the text exactly as
  // given so a test can plant any bytes.
  void put(std::string_view text) {
    std::filesystem::create_directories(file().parent_path());
    ASSERT_TRUE(write_file(file(), text).ok());
  }
  std::string stored() const { return read_file(file()).bytes; }

  // dir is declared before app because members are built in declaration order and app needs
  // dir.path().
  TempDir dir;
  FakeApp app{dir.path() / "cfg"};
};

TEST_F(FiscalConfigFile, NoFileGivesTheDefaultsAndCreatesTheFolder) {
  auto answer = fiscal_config_get(app);
  ASSERT_TRUE(answer.ok());
  // The defaults are model "none" on "usb", empty texts, tcp_port 0, baud 9600 and print_buyer
  // false, answered in this key order.
  EXPECT_EQ(to_compact(*answer),
            R"({"model":"none","connection":"usb","port":"","host":"","tcp_port":0,"baud":9600,)"
            R"("cashier":"","print_buyer":false})");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "cfg"));
}

TEST_F(FiscalConfigFile, LoadingFallsBackToDefaultsAsAWhole) {
  FiscalConfig defaults = default_fiscal_config();
  // port_only keeps the default model and connection: the first case's "Posnet" and "serial" are
  // not carried over, while its port is.
  FiscalConfig port_only = defaults;
  port_only.port = "/dev/ttyUSB0";
  FiscalConfig with_extra = defaults;
  with_extra.model = "elzab";
  with_extra.baud = 19200;
  FiscalConfig positional = defaults;
  positional.model = "posnet";
  positional.connection = "network";
  positional.port = "p";
  // A faulty file gives the complete defaults, never a half-read record. This holds for a
  // duplicate key, null, trailing text, a fraction, an out-of-range number, a wrong type, a
  // nine-element array, blank text, a non-object, non-UTF-8 bytes, a byte-order mark, a NUL after
  // the object and deep nesting. Unknown keys are skipped even when they hold duplicates of their
  // own, and an array is read by position.
  struct Case {
    std::string text;
    FiscalConfig expected;
  } cases[] = {
      {R"({"model":"Posnet","connection":"serial","port":"/dev/ttyUSB0"})", port_only},
      {R"({"model":"posnet","tcp_port":70000})", defaults},
      {R"({"model":"posnet","model":"elzab"})", defaults},
      {R"({"model":"posnet","host":null})", defaults},
      {R"({"model":"posnet"} x)", defaults},
      {R"({"model":"posnet","baud":9600.5})", defaults},
      {R"({"model":"posnet","print_buyer":1})", defaults},
      {R"(["posnet","usb","a","b",0,9600,"c",false,"extra"])", defaults},
      {"", defaults},
      {"  \n ", defaults},
      {"\"posnet\"", defaults},
      {"{\"model\":\"posnet\",\"cashier\":\"\xff\"}", defaults},
      {R"({"model":"elzab","x":[1,{"y":2}],"baud":19200})", with_extra},
      {"\n [\"posnet\", \"network\", \"p\"] \n", positional},
      {"\xEF\xBB\xBF{\"model\":\"posnet\"}", defaults},
      {std::string("{\"model\":\"posnet\"}\0", 19), defaults},
      {R"({"model":"elzab","baud":19200,"x":{"y":1,"y":[2]}})", with_extra},
      {R"({"model":"elzab","baud":19200,"x":)" + std::string(100000, '[') + "]", defaults},
  };
  for (const auto& c : cases) {
    // put overwrites the same file each round, so every case is loaded on its own.
    put(c.text);
    EXPECT_EQ(load_fiscal_config(app), c.expected) << c.text;
  }
}

TEST_F(FiscalConfigFile, AFifoOrASymlinkGivesTheDefaultsWithoutBlocking) {
  std::filesystem::create_directories(file().parent_path());
  // A FIFO with no writer would hang a plain blocking read, so this line returns only if the
  // loader leaves the FIFO unread.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(load_fiscal_config(app), default_fiscal_config());
  std::filesystem::remove(file());
  ASSERT_TRUE(write_file(dir.path() / "elsewhere.json", R"({"model":"posnet"})").ok());
  // The link points at a valid posnet record, yet the defaults come back, so a link standing in
  // for the file is not followed.
  std::filesystem::create_symlink(dir.path() / "elsewhere.json", file());
  EXPECT_EQ(load_fiscal_config(app), default_fiscal_config());
}

TEST_F(FiscalConfigFile, UnnamedConfigurationFolderGivesTheDefaults) {
  // Loading swallows the missing folder and gives the defaults, while fiscal_config_path reports
  // the same error under its own prefix.
  app.set_config_error("no home");
  EXPECT_EQ(load_fiscal_config(app), default_fiscal_config());
  auto path = fiscal_config_path(app);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), "Brak katalogu konfiguracji: no home");
}

TEST_F(FiscalConfigFile, SavedFileHasTheExactLayoutAndATrimmedHost) {
  ASSERT_TRUE(save_fiscal_config(app, network(" \t192.168.1.50 ")).ok());
  EXPECT_EQ(stored(),
            "{\n"
            "  \"model\": \"elzab\",\n"
            "  \"connection\": \"network\",\n"
            "  \"port\": \"\",\n"
            "  \"host\": \"192.168.1.50\",\n"
            "  \"tcp_port\": 6001,\n"
            "  \"baud\": 9600,\n"
            "  \"cashier\": \"\",\n"
            "  \"print_buyer\": false\n"
            "}");

  // The port is written untrimmed, quotes are escaped and "Ł" is written as is. tcp_port stays 0
  // because serial() leaves it unset.
  FiscalConfig polish = serial("  /dev/ttyUSB0 ");
  polish.cashier = "Łucja \"Kasa\"";
  polish.print_buyer = true;
  ASSERT_TRUE(save_fiscal_config(app, polish).ok());
  EXPECT_EQ(stored(),
            "{\n"
            "  \"model\": \"posnet\",\n"
            "  \"connection\": \"usb\",\n"
            "  \"port\": \"  /dev/ttyUSB0 \",\n"
            "  \"host\": \"\",\n"
            "  \"tcp_port\": 0,\n"
            "  \"baud\": 9600,\n"
            "  \"cashier\": \"Łucja \\\"Kasa\\\"\",\n"
            "  \"print_buyer\": true\n"
            "}");
  // Loading gives back exactly what was saved, the untrimmed port included.
  EXPECT_EQ(load_fiscal_config(app), polish);
}

TEST_F(FiscalConfigFile, SaveFailuresNameThePlace) {
  // With fiscal.json made a folder, the write fails, and the message names the file and gives the
  // system's reason.
  std::filesystem::create_directories(file());  // fiscal.json is a folder
  auto saved = save_fiscal_config(app, serial("/dev/ttyUSB0"));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Nie moge zapisac " + file().string() + ": Is a directory");

  // This app's folder lies under fiscal.json. put("{}") below makes fiscal.json a plain file, so
  // creating that folder fails under a different prefix.
  FakeApp under_file(dir.path() / "cfg" / "fiscal.json" / "x");
  std::filesystem::remove(file());
  put("{}");
  auto blocked = save_fiscal_config(under_file, serial("/dev/ttyUSB0"));
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "Nie moge utworzyc " + file().string() + "/x: Not a directory");
  // Neither failed save leaves an event on app.
  EXPECT_TRUE(app.events().empty());
}

// Only the first failing rule is answered: "bad host" with port 0 reports the host, so the host is
// checked before the TCP port.
TEST(FiscalConfigRules, ValidationAnswersTheFirstFailingRule) {
  const std::string host_text =
      "Podaj adres IP drukarki w sieci lokalnej, np. 192.168.1.50 (adresy zaczynające się od 10., "
      "172.16 do 172.31 albo 192.168.).";
  // Builds a record with only model and connection set; with model "none", both network and usb
  // pass with no host or port given.
  auto model = [](std::string m, std::string connection) {
    FiscalConfig c;
    c.model = std::move(m);
    c.connection = std::move(connection);
    return c;
  };
  // Hosts are trimmed before checking. An IPv4 host must be a full private address in 10/8, 172.16
  // to 172.31 or 192.168, with no leading zeros. A name needs labels of 1 to 63 letters, digits or
  // hyphens, with no hyphen at either end and no empty label; 254 characters is refused while 127
  // passes. Ports 9100 and 20 get a warning, while 9103 passes. The baud range is 1200 to 921600
  // inclusive, and any value in between is accepted.
  struct Case {
    FiscalConfig config;
    std::string expected;  // empty: valid
  } cases[] = {
      {model("Posnet", "usb"), "Nieznany model drukarki: Posnet"},
      {model("none", "serial"), "Nieznany sposob polaczenia: serial"},
      {model("none", "usb"), ""},
      {model("none", "network"), ""},
      {network("192.168.1.50"), ""},
      {network(" 10.0.0.7\t"), ""},
      {network("172.16.0.1"), ""},
      {network("172.31.255.255"), ""},
      {network("kasa-1.local"), ""},
      {network(std::string(63, 'a') + "." + std::string(63, 'b')), ""},
      {network("172.32.0.1"), host_text},
      {network("192.168.01.5"), host_text},
      {network("8.8.8.8"), host_text},
      {network("127.0.0.1"), host_text},
      {network("169.254.1.1"), host_text},
      {network("999.1.1.1"), host_text},
      {network("192.168.1"), host_text},
      {network("kasa..local"), host_text},
      {network("-kasa"), host_text},
      {network("kasa-"), host_text},
      {network("kasa."), host_text},
      {network(".kasa"), host_text},
      {network("kasa_1"), host_text},
      {network(std::string(64, 'a')), host_text},
      {network(std::string(127, 'a') + "." + std::string(126, 'b')), host_text},
      {network("   "), host_text},
      {network("bad host", 0), host_text},
      {network("192.168.1.50", 0), "Podaj port TCP drukarki (liczba od 1 do 65535) z jej menu."},
      {network("192.168.1.50", 9100),
       "Port 9100 należy zwykle do drukarek biurowych albo innych usług. Sprawdź port TCP w menu "
       "drukarki fiskalnej."},
      {network("192.168.1.50", 20),
       "Port 20 należy zwykle do drukarek biurowych albo innych usług. Sprawdź port TCP w menu "
       "drukarki fiskalnej."},
      {network("192.168.1.50", 9103), ""},
      {serial("   "), "Podaj port, do ktorego podlaczona jest drukarka."},
      {serial("/dev/ttyUSB0", 1200), ""},
      {serial("/dev/ttyUSB0", 921600), ""},
      {serial("/dev/ttyUSB0", 31337), ""},
      {serial("/dev/ttyUSB0", 1199), "Predkosc portu poza zakresem."},
      {serial("/dev/ttyUSB0", 921601), "Predkosc portu poza zakresem."},
  };
  for (const auto& c : cases) {
    auto valid = validate_fiscal_config(c.config);
    // Brackets around host and port make leading or trailing blanks visible when a case fails.
    EXPECT_EQ(valid.ok() ? "" : valid.error(), c.expected)
        << c.config.model << " " << c.config.connection << " [" << c.config.host << "] "
        << c.config.tcp_port << " [" << c.config.port << "] " << c.config.baud;
  }
}

// Errors use one wording: "invalid type" or "invalid value" with what was found, then what was
// expected (u16, u32, a string, a boolean, the struct). An array longer than the record gives
// "invalid length".
TEST(FiscalConfigRules, ReaderNamesTheFaultInTheReadersWords) {
  struct Case {
    Json value;
    std::string expected;
  } cases[] = {
      {Json("posnet"), "invalid type: string \"posnet\", expected struct FiscalConfig"},
      {Json(nullptr), "invalid type: null, expected struct FiscalConfig"},
      {Json::parse(R"({"model":null})"), "invalid type: null, expected a string"},
      {Json::parse(R"({"tcp_port":70000})"), "invalid value: integer `70000`, expected u16"},
      {Json::parse(R"({"tcp_port":-1})"), "invalid value: integer `-1`, expected u16"},
      {Json::parse(R"({"tcp_port":"6001"})"), "invalid type: string \"6001\", expected u16"},
      {Json::parse(R"({"baud":4294967296})"), "invalid value: integer `4294967296`, expected u32"},
      {Json::parse(R"({"print_buyer":"yes"})"), "invalid type: string \"yes\", expected a boolean"},
      {Json::parse(R"([1,2,3,4,5,6,7,8,9])"), "invalid length 9, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto read = read_fiscal_config(c.value);
    ASSERT_FALSE(read.ok()) << c.value;
    EXPECT_EQ(read.error(), c.expected);
  }
  // A key outside the record is skipped whatever its value; missing keys take their defaults.
  auto read = read_fiscal_config(Json::parse(R"({"Model":5,"model":"elzab","extra":{}})"));
  ASSERT_TRUE(read.ok());
  FiscalConfig expected;
  expected.model = "elzab";
  EXPECT_EQ(*read, expected);
}

TEST_F(FiscalConfigFile, SetSavesAnnouncesWakesThePollerAndAnswersTheRecordAsGiven) {
  // job_wake is shared across tests, so a wake-up left over from an earlier set is drained first;
  // otherwise the final check could pass without this call.
  job_wake().wait(std::chrono::milliseconds(0));  // no wake-up left from before
  Json given = Json::parse(R"({"model":"elzab","connection":"network","host":" 192.168.1.50 ",)"
                           R"("tcp_port":6001})");
  auto answer = fiscal_config_set(app, given);
  ASSERT_TRUE(answer.ok()) << answer.error();
  // The answer echoes the given host with its blanks and fills missing fields with defaults, while
  // the file holds the host trimmed, as the load below shows.
  EXPECT_EQ(to_compact(*answer),
            R"({"model":"elzab","connection":"network","port":"","host":" 192.168.1.50 ",)"
            R"("tcp_port":6001,"baud":9600,"cashier":"","print_buyer":false})");
  EXPECT_EQ(load_fiscal_config(app).host, "192.168.1.50");
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "fiscal:changed");
  EXPECT_TRUE(app.events()[0].payload.is_null());
  // A zero-length wait returns true only because set left a wake-up behind.
  EXPECT_TRUE(job_wake().wait(std::chrono::milliseconds(0)));
}

TEST_F(FiscalConfigFile, RefusedSetLeavesTheFileAloneAndDoesNotWakeThePoller) {
  put(R"({"model":"posnet"})");
  job_wake().wait(std::chrono::milliseconds(0));
  // Validation refuses the blank port before anything is written, so the file keeps its bytes, no
  // event is sent and no wake-up is left.
  auto answer = fiscal_config_set(app, Json::parse(R"({"model":"posnet","port":" "})"));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Podaj port, do ktorego podlaczona jest drukarka.");
  EXPECT_EQ(stored(), R"({"model":"posnet"})");
  EXPECT_TRUE(app.events().empty());
  EXPECT_FALSE(job_wake().wait(std::chrono::milliseconds(0)));

  // A value the reader cannot take throws ArgError with the reader's wording instead of returning
  // an error, and the file stays untouched.
  try {
    (void)fiscal_config_set(app, Json::parse(R"({"model":"posnet","baud":"fast"})"));
    FAIL() << "an unreadable argument must throw";
  } catch (const ArgError& e) {
    EXPECT_STREQ(e.what(), "invalid type: string \"fast\", expected u32");
  }
  EXPECT_EQ(stored(), R"({"model":"posnet"})");
}

}  // namespace
}  // namespace velmora::fiscal
