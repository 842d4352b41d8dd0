/*
 * Checks the Elzab Thermal answer helpers against fixed tables: the text for each error number,
 * how an answer to the error query becomes success or a failure text, and how the last receipt's
 * number is taken from a "#X" answer. Each table is walked in a loop, and a failing answer is
 * printed through elzab_thermal_frame_text so that control bytes stay readable.
 */
#include "fiscal/elzab_thermal_errors.h"

#include <gtest/gtest.h>

#include "fiscal/elzab_thermal_protocol.h"

namespace velmora::fiscal {
namespace {

// Expected whenever an answer holds acknowledge or refuse bytes but no frame start, even when
// "#E0" is in it.
const std::string kWrongProtocol =
    "Drukarka mowi innym protokolem. W drukarce wybierz: 2 USTAWIENIA > 1 PARAMETRY TRANSMISJI > 2 "
    "USTAWIENIA USLUG > PROTOKOL > THERMAL, potem sprobuj jeszcze raz.";

TEST(ElzabThermalErrors, EveryNumberHasItsText) {
  // A number with no text of its own falls back to "Drukarka odmowila: kod N" in plain decimal, up
  // to the largest uint32. 3 and 4 share one text, as do 22 and 23.
  const std::pair<uint32_t, const char*> cases[] = {
      {1, "Nie zainicjalizowany zegar drukarki."},
      {2, "Blad sumy kontrolnej ramki. Sprawdz sterownik."},
      {3, "Blad parametru rozkazu. Sprawdz sterownik."},
      {4, "Blad parametru rozkazu. Sprawdz sterownik."},
      {5, "Drukarka odmowila: kod 5."},
      {6, "Blad pamieci fiskalnej."},
      {7, "Drukarka odmowila: kod 7."},
      {18, "Niejednoznaczna stawka zwolniona w drukarce."},
      {20, "Rabat prowadzi do ujemnej wartosci."},
      {22, "Wartosc pozycji nie zgadza sie z cena i iloscia."},
      {23, "Wartosc pozycji nie zgadza sie z cena i iloscia."},
      {40, "Brak naglowka w drukarce (tryb fiskalny)."},
      {82, "Minal czas pracy kasy, sprzedaz zablokowana."},
      {98, "Zwora serwisowa: sprzedaz zablokowana."},
      {99, "Drukarka odmowila: kod 99."},
      {4294967295u, "Drukarka odmowila: kod 4294967295."},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(elzab_thermal_error_text(number), text);
}

// Answers to the error query, as the printer (or something else) sends them.
TEST(ElzabThermalErrors, AnswersAreReadForTheirErrorNumber) {
  struct Case {
    std::string answer;
    std::string outcome;  // "ok" or the failure's text
  };
  // The code comes from the first "#E", and digits must follow that fit in uint32 (4294967296 does
  // not). A leading zero is accepted ("018" gives 18). A lowercase "#e", or a byte between "#" and
  // "E", makes the whole answer unreadable rather than just its code. Both failure texts quote the
  // answer in printable form.
  const Case cases[] = {
      {"\x1bP1#E0\x1b\\", "ok"},
      {"\x1bP#E018\x1b\\", "Niejednoznaczna stawka zwolniona w drukarce."},
      {"\x1bP1#E5\x1b\\", "Drukarka odmowila: kod 5."},
      {"junk\x1bP1#E0\x1b\\#E6", "ok"},  // the first "#E" counts
      {"\x1bP1#E4294967295\x1b\\", "Drukarka odmowila: kod 4294967295."},
      {"\x1bP1#E4294967296\x1b\\", "Nieczytelny kod bledu: <ESC>P1#E4294967296<ESC>\\"},
      {"\x1bP1#Ex\x1b\\", "Nieczytelny kod bledu: <ESC>P1#Ex<ESC>\\"},
      {"\x1bP1#E", "Nieczytelny kod bledu: <ESC>P1#E"},
      {"\x1bP1#e0\x1b\\", "Nieczytelna odpowiedz drukarki: <ESC>P1#e0<ESC>\\"},
      {"\x1bP#\xff\x45\x30\x1b\\", "Nieczytelna odpowiedz drukarki: <ESC>P#[FF]E0<ESC>\\"},
      {"\\", "Nieczytelna odpowiedz drukarki: \\"},
      // A printer set to the ELZAB protocol acknowledges instead of answering a frame.
      {"\x06", kWrongProtocol},
      {"\x15\x15\\", kWrongProtocol},
      {std::string("#E0\x06", 4), kWrongProtocol},
      // With a frame start anywhere, an ACK is just a stray byte.
      {"\x06\x1bP1#E0\x1b\\", "ok"},
      {"\x06\x1bPx\x1b\\", "Nieczytelna odpowiedz drukarki: [06]<ESC>Px<ESC>\\"},
  };
  for (const auto& c : cases) {
    auto read = elzab_thermal_read_answer(c.answer);
    EXPECT_EQ(read.ok() ? "ok" : read.error(), c.outcome) << elzab_thermal_frame_text(c.answer);
  }
}

TEST(ElzabThermalErrors, LastReceiptNumberIsTheNinthPiece) {
  // The number is the ninth '/'-separated piece after the first "#X", trimmed of blanks (" 0042 "
  // gives "0042"), and it needs no closing slash. Fewer pieces, an empty or blank ninth piece, or
  // no "#X" at all give nullopt. A byte that is not UTF-8 becomes U+FFFD.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"#X1/2/3/4/5/6/7/8/ 0042 /9", "0042"},
      {"\x1bP1#X2026/12/16/12/00/10500/2/0/417/\x1b\\", "417"},
      {"#X1/2/3", std::nullopt},
      {"#X1/2/3/4/5/6/7/8/", std::nullopt},                 // a ninth piece, empty
      {"#X1/2/3/4/5/6/7/8/  \t/", std::nullopt},            // blank
      {"#X1/2/3/4/5/6/7/8/x#X1/2/3/4/5/6/7/8/9/", "x#X1"},  // the first "#X" counts
      {"1/2/3/4/5/6/7/8/9/", std::nullopt},
      {"#X1/2/3/4/5/6/7/8/\xff\x31", "\uFFFD1"},  // the number is text for the service
  };
  for (const auto& [answer, number] : cases) {
    EXPECT_EQ(elzab_thermal_receipt_number(answer), number) << elzab_thermal_frame_text(answer);
  }
}

}  // namespace
}  // namespace velmora::fiscal
