#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/result.h"
#include "fiscal/printer_link.h"

namespace velmora::fiscal {

// The baud rates a serial printer may be set to, standard or not.
inline constexpr uint32_t kMinBaud = 1200;
inline constexpr uint32_t kMaxBaud = 921600;

namespace link_text {
inline constexpr std::string_view kPortBusy =
    "Nie moge otworzyc portu {}: {}. Port trzyma inny program (konfigurator drukarki, drugi "
    "vevudizizu, terminal). Zamknij go i sprobuj jeszcze raz.";
inline constexpr std::string_view kPortMissing =
    "Nie moge otworzyc portu {}: brak urzadzenia. Sprawdz kabel i numer portu.";
inline constexpr std::string_view kPortFailed = "Nie moge otworzyc portu {}: {}";
inline constexpr std::string_view kLockHeld = "Unable to acquire exclusive lock on serial port";
inline constexpr std::string_view kSettingsNotApplied = "Settings did not apply correctly";
inline constexpr std::string_view kNotSerialDevice = "to nie jest port szeregowy";
inline constexpr std::string_view kBaudOutOfRange = "Predkosc portu poza zakresem.";
}  // namespace link_text

// Opens a serial port for a printer: exclusive (TIOCEXCL and an advisory lock), raw 8N1 without
// flow control at `baud`, pending bytes discarded, modem lines as the system left them, every
// read waiting at most kLinkReadWait. A path that is not a terminal device and a baud rate
// outside kMinBaud..kMaxBaud are refused before any setting is touched.
Result<std::unique_ptr<PrinterLink>> open_serial_link(const std::string& port, uint32_t baud,
                                                      const Clock& clock = system_clock());

}  // namespace velmora::fiscal
