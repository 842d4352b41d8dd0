/*
 * Turns an Elzab Thermal error number into the user's text by a linear search of a fixed table.
 * Numbers not in the table, zero included, get a generic text that carries the number.
 */
#include "fiscal/elzab_thermal_errors.h"

#include <algorithm>
#include <string_view>

#include "common/text.h"

namespace velmora::fiscal {
namespace {

struct ErrorText {
  uint32_t number;
  std::string_view text;
};

// Numbers 3 and 4, and 22 and 23, share a text; each number appears once, so the first match found
// is the only one.
constexpr ErrorText kErrorTexts[] = {
    {1, "Nie zainicjalizowany zegar drukarki."},
    {2, "Blad sumy kontrolnej ramki. Sprawdz sterownik."},
    {3, "Blad parametru rozkazu. Sprawdz sterownik."},
    {4, "Blad parametru rozkazu. Sprawdz sterownik."},
    {6, "Blad pamieci fiskalnej."},
    {18, "Niejednoznaczna stawka zwolniona w drukarce."},
    {20, "Rabat prowadzi do ujemnej wartosci."},
    {22, "Wartosc pozycji nie zgadza sie z cena i iloscia."},
    {23, "Wartosc pozycji nie zgadza sie z cena i iloscia."},
    {40, "Brak naglowka w drukarce (tryb fiskalny)."},
    {82, "Minal czas pracy kasy, sprzedaz zablokowana."},
    {98, "Zwora serwisowa: sprzedaz zablokowana."},
};

}  // namespace

std::string elzab_thermal_error_text(uint32_t number) {
  auto found = std::find_if(std::begin(kErrorTexts), std::end(kErrorTexts),
                            [&](const ErrorText& entry) { return entry.number == number; });
  if (found != std::end(kErrorTexts)) return std::string(found->text);
  // Example: 55 is not listed and gives "Drukarka odmowila: kod 55.".
  return fill("Drukarka odmowila: kod {}.", number);
}

}  // namespace velmora::fiscal
