/*
 * Checks that posnet_error_text turns each printer refusal code, passed as a string, into a fixed
 * Polish message, with several codes sharing one message. Any other string, matched exactly as
 * text, gets a generic refusal that repeats the code as received. posnet_error_text_without_code
 * gives that same generic message with a question mark in place of the code.
 */
#include "fiscal/posnet_errors.h"

#include <gtest/gtest.h>

namespace velmora::fiscal {
namespace {

// Each pair is a code and the exact message expected for it. Codes grouped under one message, such
// as 2098, 387 and 388, must stay together, so moving one code to a new message means changing its
// pair here.
TEST(PosnetErrors, EveryCodeHasItsText) {
  const std::pair<const char*, const char*> cases[] = {
      {"2098", "Pamiec fiskalna pelna: sprzedaz zablokowana."},
      {"387", "Pamiec fiskalna pelna: sprzedaz zablokowana."},
      {"388", "Pamiec fiskalna pelna: sprzedaz zablokowana."},
      {"484", "Sprzedaz zablokowana (minal czas pracy kasy albo subskrypcja)."},
      {"488", "Sprzedaz zablokowana (minal czas pracy kasy albo subskrypcja)."},
      {"1992", "Paragon bez pozycji."},
      {"1953", "Formy platnosci nie zgadzaja sie z kwota do zaplaty."},
      {"2054", "Formy platnosci nie zgadzaja sie z kwota do zaplaty."},
      {"2808", "Formy platnosci nie zgadzaja sie z kwota do zaplaty."},
      {"2000", "Stawka VAT pozycji nie jest zaprogramowana w drukarce."},
      {"2703", "Stawka VAT pozycji nie jest zaprogramowana w drukarce."},
      {"2102", "Stawka VAT pozycji nie jest zaprogramowana w drukarce."},
      {"2103", "Stawka VAT pozycji nie jest zaprogramowana w drukarce."},
      {"2001", "Drukarka nie przyjmuje ilosci ulamkowej dla tej pozycji."},
      {"2002", "Drukarka nie ma zaprogramowanego naglowka."},
      {"2005", "Zly stan transakcji w drukarce; anulowano."},
      {"2060", "Zly stan transakcji w drukarce; anulowano."},
      {"2038", "Zly stan transakcji w drukarce; anulowano."},
      {"2006", "Cena albo ilosc pozycji rowna zero."},
      {"2007", "Cena albo ilosc pozycji rowna zero."},
      {"2008", "Wartosc pozycji albo suma paragonu nie zgadza sie z cena i iloscia."},
      {"2009", "Wartosc pozycji albo suma paragonu nie zgadza sie z cena i iloscia."},
      {"2041", "Wartosc pozycji albo suma paragonu nie zgadza sie z cena i iloscia."},
      {"2802", "Wartosc pozycji albo suma paragonu nie zgadza sie z cena i iloscia."},
      {"2805", "Wartosc pozycji albo suma paragonu nie zgadza sie z cena i iloscia."},
      {"2031", "Bledny NIP nabywcy: wymagane dokladnie 10 cyfr."},
      {"2096", "Bledny NIP nabywcy: wymagane dokladnie 10 cyfr."},
      {"2034", "Drukarka nie jest w trybie fiskalnym."},
      {"2036", "Drukarka w trybie tylko do odczytu."},
      {"2052", "Brak pamieci w buforze transakcji: za dlugi paragon."},
      {"2063", "Bledny parametr rozkazu. Sprawdz sterownik."},
      {"2055", "Bledny parametr rozkazu. Sprawdz sterownik."},
      {"2057", "Bledny parametr rozkazu. Sprawdz sterownik."},
      {"2704", "Slaby akumulator albo brak zasilacza drukarki."},
      {"2706", "Slaby akumulator albo brak zasilacza drukarki."},
      {"2705", "Drukarka nie zna tej formy platnosci."},
      {"40", "Drukarka zajeta przez inny program albo interfejs."},
      {"41", "Drukarka zajeta przez inny program albo interfejs."},
      {"50", "Blad wewnetrzny drukarki. Wylacz ja i wlacz ponownie."},
      {"51", "Blad wewnetrzny drukarki. Wylacz ja i wlacz ponownie."},
      {"52", "Blad wewnetrzny drukarki. Wylacz ja i wlacz ponownie."},
      {"53", "Blad wewnetrzny drukarki. Wylacz ja i wlacz ponownie."},
      {"54", "Blad wewnetrzny drukarki. Wylacz ja i wlacz ponownie."},
      {"55", "Blad wewnetrzny drukarki. Wylacz ja i wlacz ponownie."},
      {"56", "Blad wewnetrzny drukarki. Wylacz ja i wlacz ponownie."},
  };
  // All pairs share this one assertion, so streaming the code names the pair that failed.
  for (const auto& [code, text] : cases) EXPECT_EQ(posnet_error_text(code), text) << code;
}

// A code outside the table is echoed into the generic message. "0387" is not taken as 387, two
// codes in one string are not split, and an empty code leaves the gap empty. The invalid byte 0xFF
// comes back as U+FFFD, so the message stays valid UTF-8.
TEST(PosnetErrors, OtherCodesAreNamedAsReceived) {
  const std::pair<const char*, const char*> cases[] = {
      {"0387", "Drukarka odmowila: kod 0387."},  // compared as text, not as a number
      {"57", "Drukarka odmowila: kod 57."},     {"2098 387", "Drukarka odmowila: kod 2098 387."},
      {"", "Drukarka odmowila: kod ."},         {"4\xff", "Drukarka odmowila: kod 4\uFFFD."},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(posnet_error_text(code), text) << code;
  // With no code at all, "?" fills the place where the code would go.
  EXPECT_EQ(posnet_error_text_without_code(), "Drukarka odmowila: kod ?.");
}

}  // namespace
}  // namespace velmora::fiscal
