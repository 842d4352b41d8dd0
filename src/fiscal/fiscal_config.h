#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/app.h"
#include "common/command.h"
#include "common/json.h"
#include "common/result.h"

namespace velmora::fiscal {

// The printer settings, kept in fiscal.json. Field order is the key order of the file and of
// every answer, and the order of the positional (array) form.
struct FiscalConfig {
  std::string model = "none";      // "none" (printing off), "posnet", "elzab"
  std::string connection = "usb";  // "usb" (serial port) or "network" (TCP)
  std::string port;                // serial device path
  std::string host;                // network printer's address
  uint16_t tcp_port = 0;           // 0: not set
  uint32_t baud = 9600;
  std::string cashier;
  bool print_buyer = false;

  bool operator==(const FiscalConfig&) const = default;
};

inline constexpr const char* kFiscalConfigFile = "fiscal.json";
inline constexpr std::string_view kFiscalChangedEvent = "fiscal:changed";

std::string default_printer_model();
std::string default_printer_connection();
FiscalConfig default_fiscal_config();

// fiscal.json in the configuration folder, which is created when missing. Errors:
// "Brak katalogu konfiguracji: {}", "Nie moge utworzyc {}: {}".
Result<std::filesystem::path> fiscal_config_path(const App& app);

// Never fails: any problem with the folder, the file or its content gives the defaults; an
// unknown model becomes "none" and an unknown connection "usb".
FiscalConfig load_fiscal_config(const App& app);

// Nothing, or the first rule's refusal as the settings page shows it.
Result<void> validate_fiscal_config(const FiscalConfig& config);

// Validates, writes fiscal.json (host trimmed) atomically and announces fiscal:changed.
// Errors: the validation texts, the path texts, "Nie moge zapisac {}: {}".
Result<void> save_fiscal_config(App& app, const FiscalConfig& config);

// Edits the settings as fiscal.json holds them now and saves them as save_fiscal_config does,
// under the lock that every save takes: a save that comes meanwhile is never undone.
Result<void> change_fiscal_config(App& app, const std::function<void(FiscalConfig&)>& change);

// Reads a record from a JSON object or positional array; missing keys take their defaults.
// The error is the JSON reader's message ("invalid type: ..., expected struct FiscalConfig").
Result<FiscalConfig> read_fiscal_config(const Json& value);

// The page argument `config`; throws ArgError with the reader's message.
FiscalConfig deserialize_fiscal_config(const Json& config);

// The record as the file and the answers hold it, keys in field order.
Json fiscal_config_to_json(const FiscalConfig& config);
std::string fiscal_config_file_text(const FiscalConfig& config);

// The answer of fiscal_config_get and fiscal_config_set.
Answer respond_fiscal_config(const Result<FiscalConfig>& config);

// The network printer address rule: a private IPv4 address in plain dotted decimal, or a host
// name of letters, digits and '-' labels.
bool is_acceptable_printer_address(std::string_view host);

// Ports that belong to office printers and other services, never to a fiscal printer: refused
// in the settings and never searched.
bool is_refused_service_port(uint16_t port);

}  // namespace velmora::fiscal
