#pragma once

#include <string_view>

// The texts of the ELZAB protocol driver, word for word as the user sees them. The link's own
// texts are in printer_link.h.
namespace velmora::fiscal::elzab_text {

inline constexpr std::string_view kNak = "Drukarka odrzucila rozkaz (NAK).";
inline constexpr std::string_view kOddReply = "Nieczytelna odpowiedz drukarki: {}";
inline constexpr std::string_view kShortReply = "Za krotka odpowiedz drukarki: {}";
inline constexpr std::string_view kNoVatRates = "Drukarka nie oddala stawek VAT.";

inline constexpr std::string_view kCashOnly =
    "W trybie ELZAB drukujemy tylko paragon gotowkowy. Karte i kilka form drukuje tryb THERMAL "
    "drukarki.";
inline constexpr std::string_view kNoBuyerNip =
    "W trybie ELZAB nie drukujemy NIP-u nabywcy. Wystaw fakture.";

inline constexpr std::string_view kQuantityOutOfRange = "Ilosc {} poza zakresem drukarki.";
inline constexpr std::string_view kQuantityUnreadable = "Nieczytelna ilosc: {}";
inline constexpr std::string_view kQuantityNotPositive = "Ilosc {} musi byc dodatnia.";
inline constexpr std::string_view kRateUnsupported = "Stawka {} nieobslugiwana przez drukarke.";
inline constexpr std::string_view kRateNotProgrammed =
    "Drukarka nie ma zaprogramowanej stawki {}%.";
inline constexpr std::string_view kAmountNotPositive = "Pozycja z kwota zero albo ujemna.";
// An amount that the printer's 4-byte field cannot hold, in złoty.
inline constexpr std::string_view kAmountOutOfRange = "Kwota {} poza zakresem drukarki.";
inline constexpr std::string_view kSumMismatch = "Suma pozycji nie zgadza sie z kwota paragonu.";

inline constexpr std::string_view kStatusReady =
    "Drukarka odpowiada (protokol ELZAB) i jest gotowa.";
inline constexpr std::string_view kStatusWithProblem =
    "Drukarka odpowiada (protokol ELZAB), ale: {}";

}  // namespace velmora::fiscal::elzab_text
