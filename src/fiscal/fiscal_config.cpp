/*
 * Loads, checks and saves the fiscal printer settings kept in fiscal.json. Loading runs the path
 * lookup, file read, UTF-8 check, JSON parse and record reader in turn, and falls back to the
 * defaults at the first failure. It then reverts an unknown model or connection. Saving validates,
 * trims the host, writes pretty JSON and emits the changed event. Both saving and read-change-save
 * are serialized by one process-wide mutex.
 */
#include "fiscal/fiscal_config.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "common/config_dir.h"
#include "common/files.h"
#include "common/record_reader.h"
#include "common/text.h"
#include "fiscal/serial_link.h"

namespace velmora::fiscal {
namespace {

// These are the only accepted model and connection texts: loading reverts anything else to the
// defaults, and validation refuses it.
constexpr std::array<std::string_view, 3> kModels = {"none", "posnet", "elzab"};
constexpr std::array<std::string_view, 2> kConnections = {"usb", "network"};

// Ports that belong to office printers and other services, never to a fiscal printer.
constexpr std::array<uint16_t, 36> kRefusedTcpPorts = {
    20,  21,   22,   23,   25,   53,   67,   68,   69,   80,   110,  111,
    123, 135,  137,  138,  139,  143,  161,  162,  389,  443,  445,  515,
    631, 1433, 3050, 3306, 3389, 5432, 5900, 8080, 8443, 9100, 9101, 9102};

template <class List>
bool listed(const List& list, const auto& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

using C = FiscalConfig;
// Every key is optional, so a missing key keeps the struct's default; a value of the wrong type
// makes the reader refuse the whole record.
const auto kLayout = record_layout<FiscalConfig>(
    "FiscalConfig",
    {
        {"model", Need::Optional, [](C& c, const Json& v) { c.model = read_text_arg(v); }},
        {"connection", Need::Optional,
         [](C& c, const Json& v) { c.connection = read_text_arg(v); }},
        {"port", Need::Optional, [](C& c, const Json& v) { c.port = read_text_arg(v); }},
        {"host", Need::Optional, [](C& c, const Json& v) { c.host = read_text_arg(v); }},
        {"tcp_port", Need::Optional, [](C& c, const Json& v) { c.tcp_port = read_u16_arg(v); }},
        {"baud", Need::Optional, [](C& c, const Json& v) { c.baud = read_u32_arg(v); }},
        {"cashier", Need::Optional, [](C& c, const Json& v) { c.cashier = read_text_arg(v); }},
        {"print_buyer", Need::Optional,
         [](C& c, const Json& v) { c.print_buyer = read_bool_arg(v); }},
    });

// Four dotted decimal numbers 0..255 without leading zeros; nothing for any other text.
std::optional<std::array<int, 4>> dotted_quad(std::string_view text) {
  if (text.size() > 15) return std::nullopt;
  std::array<int, 4> parts{};
  size_t at = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    size_t begin = at;
    int number = 0;
    // At most three digits are taken per part, and a fourth is left for the dot check, which then
    // fails: 1234.0.0.0 reads 123, then finds '4' where a dot belongs.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < 3) {
      number = number * 10 + (text[at++] - '0');
    }
    size_t digits = at - begin;
    // Refuses an empty part, a value such as 256, and a leading zero such as 010; a lone 0 passes.
    if (digits == 0 || number > 255 || (digits > 1 && text[begin] == '0')) return std::nullopt;
    parts[i] = number;
  }
  if (at != text.size()) return std::nullopt;
  return parts;
}

// One label is 1 to 63 ASCII letters, digits or hyphens, with no hyphen first or last.
bool is_host_label(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
    return false;
  return std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

std::string default_printer_model() { return "none"; }
std::string default_printer_connection() { return "usb"; }

FiscalConfig default_fiscal_config() {
  FiscalConfig config;
  config.model = default_printer_model();
  config.connection = default_printer_connection();
  return config;
}

Result<std::filesystem::path> fiscal_config_path(const App& app) {
  auto base = app.config_base_dir();
  if (!base) return fail(fill("Brak katalogu konfiguracji: {}", base.error()));
  if (int code = create_config_folder(*base)) {
    return fail(fill("Nie moge utworzyc {}: {}", base->string(), system_error_text(code)));
  }
  return *base / kFiscalConfigFile;
}

Result<FiscalConfig> read_fiscal_config(const Json& value) {
  // A refusal becomes a failed Result here, while deserialize_fiscal_config lets it propagate to
  // its caller.
  return catch_refusal([&] { return read_record(value, kLayout); });
}

FiscalConfig deserialize_fiscal_config(const Json& config) { return read_record(config, kLayout); }

FiscalConfig load_fiscal_config(const App& app) {
  auto path = fiscal_config_path(app);
  if (!path) return default_fiscal_config();
  auto file = read_settings_file(*path);
  if (!file.ok() || !is_valid_utf8(file.bytes)) return default_fiscal_config();
  auto json = parse_json(file.bytes, DuplicateKeys::Mark);
  if (!json) return default_fiscal_config();
  auto read = read_fiscal_config(*json);
  if (!read) return default_fiscal_config();
  FiscalConfig config = std::move(read).value();
  // Only these two fields revert: a file with model "xyz" loads with model "none" but keeps its
  // host, port and cashier.
  if (!listed(kModels, config.model)) config.model = default_printer_model();
  if (!listed(kConnections, config.connection)) config.connection = default_printer_connection();
  return config;
}

bool is_refused_service_port(uint16_t port) { return listed(kRefusedTcpPorts, port); }

bool is_acceptable_printer_address(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (auto quad = dotted_quad(host)) {
    auto [a, b, c, d] = *quad;
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
  }
  if (host.find_first_not_of("0123456789.") == std::string_view::npos) return false;
  // Checks one label per dot, and an empty label from a leading, trailing or doubled dot fails.
  // For printer.local it checks printer, then local, and returns true at the last label.
  for (;;) {
    auto dot = host.find('.');
    if (!is_host_label(host.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

Result<void> validate_fiscal_config(const FiscalConfig& config) {
  if (!listed(kModels, config.model))
    return fail(fill("Nieznany model drukarki: {}", config.model));
  if (!listed(kConnections, config.connection)) {
    return fail(fill("Nieznany sposob polaczenia: {}", config.connection));
  }
  // With printing off nothing else is checked, so incomplete connection details can still be
  // saved.
  if (config.model == "none") return {};
  if (config.connection == "network") {
    if (!is_acceptable_printer_address(trim(config.host))) {
      return fail(
          "Podaj adres IP drukarki w sieci lokalnej, np. 192.168.1.50 (adresy zaczynające się od "
          "10., "
          "172.16 do 172.31 albo 192.168.).");
    }
    if (config.tcp_port == 0)
      return fail("Podaj port TCP drukarki (liczba od 1 do 65535) z jej menu.");
    if (is_refused_service_port(config.tcp_port)) {
      return fail(fill(
          "Port {} należy zwykle do drukarek biurowych albo innych usług. Sprawdź port TCP w menu "
          "drukarki fiskalnej.",
          config.tcp_port));
    }
    return {};
  }
  // Any connection other than network is usb here, since the connection was checked against the
  // list above. The serial port must be named and the baud must lie within kMinBaud..kMaxBaud.
  if (trim(config.port).empty()) return fail("Podaj port, do ktorego podlaczona jest drukarka.");
  if (config.baud < kMinBaud || config.baud > kMaxBaud)
    return fail("Predkosc portu poza zakresem.");
  return {};
}

Json fiscal_config_to_json(const FiscalConfig& config) {
  Json out = Json::object();
  out["model"] = config.model;
  out["connection"] = config.connection;
  out["port"] = config.port;
  out["host"] = config.host;
  out["tcp_port"] = config.tcp_port;
  out["baud"] = config.baud;
  out["cashier"] = config.cashier;
  out["print_buyer"] = config.print_buyer;
  return out;
}

std::string fiscal_config_file_text(const FiscalConfig& config) {
  return to_pretty(fiscal_config_to_json(config));
}

namespace {

// Held for every read-change-save of fiscal.json and every save.
std::mutex& fiscal_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

Result<void> write_fiscal_config(App& app, const FiscalConfig& config) {
  VV_TRY(validate_fiscal_config(config));
  FiscalConfig stored = config;
  // Only the host is stored trimmed; the serial port is checked trimmed but written as given.
  stored.host = std::string(trim(config.host));
  auto path = VV_TRY(fiscal_config_path(app));
  if (auto written = write_file(path, fiscal_config_file_text(stored)); !written) {
    return fail(fill("Nie moge zapisac {}: {}", path.string(), written.error()));
  }
  app.emit(std::string(kFiscalChangedEvent), nullptr);
  return {};
}

}  // namespace

Result<void> save_fiscal_config(App& app, const FiscalConfig& config) {
  std::lock_guard lock(fiscal_file_mutex());
  return write_fiscal_config(app, config);
}

Result<void> change_fiscal_config(App& app, const std::function<void(FiscalConfig&)>& change) {
  std::lock_guard lock(fiscal_file_mutex());
  FiscalConfig config = load_fiscal_config(app);
  // change runs while the non-recursive mutex is held, so it must not call save_fiscal_config or
  // change_fiscal_config itself.
  change(config);
  return write_fiscal_config(app, config);
}

Answer respond_fiscal_config(const Result<FiscalConfig>& config) {
  if (!config) return fail(config.error());
  return fiscal_config_to_json(*config);
}

}  // namespace velmora::fiscal
