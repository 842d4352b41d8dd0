/*
 * Interprets what an ELZAB printer reports about itself. A fixed, weighted table maps bits of the
 * two status bytes to user texts, and the answer to the rate query is split into seven two-byte
 * rates.
 */
#include "fiscal/elzab_status.h"

#include "fiscal/elzab_errors.h"

namespace velmora::fiscal {
namespace {

enum class Byte { T, U };

struct StatusProblem {
  Byte byte;
  uint8_t bit;
  std::string_view text;
};

// In order of weight: the first that holds is the one the user is told.
constexpr StatusProblem kProblems[] = {
    {Byte::U, 0x02, "Brak papieru albo podniesiona glowica."},
    {Byte::U, 0x04, "Awaria mechanizmu drukujacego."},
    {Byte::T, 0x08, "Brak raportu dobowego za poprzedni dzien: drukarka nie wystawi paragonu."},
    {Byte::T, 0x02, "Drukarka ma w pamieci niedokonczony dokument."},
    {Byte::U, 0x40, "Wydruk zatrzymany z braku papieru."},
};

}  // namespace

std::optional<std::string_view> elzab_status_problem(ElzabStatus status) {
  for (const auto& problem : kProblems) {
    // Each entry names the byte it tests; when several bits are set, only the first matching entry
    // in table order is reported.
    uint8_t byte = problem.byte == Byte::T ? status.t : status.u;
    if (byte & problem.bit) return problem.text;
  }
  return std::nullopt;
}

Result<ElzabVatRates> elzab_esc_parse_vat_rates(std::string_view answer) {
  // Bytes after the first fourteen are ignored.
  if (answer.size() < kElzabVatRatesBytes) return fail(std::string(elzab_text::kNoVatRates));
  ElzabVatRates rates{};
  for (size_t slot = 0; slot < rates.size(); ++slot) {
    auto high = static_cast<uint8_t>(answer[2 * slot]);
    auto low = static_cast<uint8_t>(answer[2 * slot + 1]);
    // High byte first: 08 FC gives 2300, that is 23 %.
    rates[slot] = static_cast<uint16_t>(high << 8 | low);
  }
  return rates;
}

}  // namespace velmora::fiscal
