/*
 * Turns the error code of a refused Posnet command into the Polish text shown to the user.
 * posnet_error_text walks kErrorGroups in order and returns the text of the first group whose
 * space-separated list holds the code as a whole token. An empty code, or one found in no group,
 * gets the kUnknownCode template filled with the code made valid UTF-8.
 * posnet_error_text_without_code fills the same template with "?".
 */
#include "fiscal/posnet_errors.h"

#include "common/text.h"

namespace velmora::fiscal {
namespace {

// Codes that share one text, separated by spaces.
struct ErrorGroup {
  std::string_view codes;
  std::string_view text;
};

// Compares whole tokens only, so code "38" does not match the list "2098 387 388". An empty list
// gives false.
bool lists_code(std::string_view codes, std::string_view code) {
  while (!codes.empty()) {
    size_t end = codes.find(' ');
    if (codes.substr(0, end) == code) return true;
    // The last token has no space after it. Without this break, end + 1 wraps to 0,
    // remove_prefix(0) removes nothing, and the loop would never end.
    if (end == std::string_view::npos) break;
    codes.remove_prefix(end + 1);
  }
  return false;
}

const ErrorGroup kErrorGroups[] = {
    {"2098 387 388", "Pamiec fiskalna pelna: sprzedaz zablokowana."},
    {"484 488", "Sprzedaz zablokowana (minal czas pracy kasy albo subskrypcja)."},
    {"1992", "Paragon bez pozycji."},
    {"1953 2054 2808", "Formy platnosci nie zgadzaja sie z kwota do zaplaty."},
    {"2000 2703 2102 2103", "Stawka VAT pozycji nie jest zaprogramowana w drukarce."},
    {"2001", "Drukarka nie przyjmuje ilosci ulamkowej dla tej pozycji."},
    {"2002", "Drukarka nie ma zaprogramowanego naglowka."},
    {"2005 2060 2038", "Zly stan transakcji w drukarce; anulowano."},
    {"2006 2007", "Cena albo ilosc pozycji rowna zero."},
    {"2008 2009 2041 2802 2805",
     "Wartosc pozycji albo suma paragonu nie zgadza sie z cena i iloscia."},
    {"2031 2096", "Bledny NIP nabywcy: wymagane dokladnie 10 cyfr."},
    {"2034", "Drukarka nie jest w trybie fiskalnym."},
    {"2036", "Drukarka w trybie tylko do odczytu."},
    {"2052", "Brak pamieci w buforze transakcji: za dlugi paragon."},
    {"2063 2055 2057", "Bledny parametr rozkazu. Sprawdz sterownik."},
    {"2704 2706", "Slaby akumulator albo brak zasilacza drukarki."},
    {"2705", "Drukarka nie zna tej formy platnosci."},
    {"40 41", "Drukarka zajeta przez inny program albo interfejs."},
    {"50 51 52 53 54 55 56", "Blad wewnetrzny drukarki. Wylacz ja i wlacz ponownie."},
};

constexpr std::string_view kUnknownCode = "Drukarka odmowila: kod {}.";

}  // namespace

std::string posnet_error_text(std::string_view code) {
  for (const auto& group : kErrorGroups) {
    // The emptiness check keeps an empty code from matching an empty token that a doubled space
    // would produce.
    if (!code.empty() && lists_code(group.codes, code)) {
      return std::string(group.text);
    }
  }
  return fill(kUnknownCode, utf8_lossy(code));
}

std::string posnet_error_text_without_code() { return fill(kUnknownCode, "?"); }

}  // namespace velmora::fiscal
