#pragma once

#include <string_view>

#include "common/app.h"
#include "fiscal/fiscal_worker.h"

namespace velmora::fiscal {

namespace poller_text {
inline constexpr std::string_view kUnpaired = "Komputer nie jest sparowany z lecznica.";
inline constexpr std::string_view kUnpairedReason = "komputer nie jest już sparowany z lecznicą";
inline constexpr std::string_view kOff = "Drukarka wylaczona w ustawieniach.";
inline constexpr std::string_view kServerRefused = "Serwer odmowil ({}).";
inline constexpr std::string_view kUnreadableAnswer = "Nieczytelna odpowiedz: {}";
inline constexpr std::string_view kUnreadableJob = "Nieczytelne zlecenie: {}";
inline constexpr std::string_view kAlreadyPrinted =
    "Zlecenie paragonu {} wróciło, ale ten paragon już wydrukowano; sprawdź w aplikacji.";
inline constexpr std::string_view kReportFailed = "Wydruk poszedl, ale meldunek nie: {}";
inline constexpr std::string_view kFailedPrintNotReported =
    "Paragon {} nie został wydrukowany, a serwer nie dostał zgłoszenia: {}";
inline constexpr std::string_view kNothingToPrint = "Gotowa. Brak paragonow do wydruku.";
inline constexpr std::string_view kPrinting = "Drukuje paragon {}";
inline constexpr std::string_view kAllDone = "Gotowa.";
// A receipt whose print was cut short by a stop of the program, on a printer that cannot say
// whether it was printed.
inline constexpr std::string_view kCheckThePrinter =
    "Nie wiadomo, czy paragon {} został wydrukowany: program przerwał pracę w trakcie wydruku. "
    "Sprawdź na drukarce, czy ten paragon jest wydrukowany, zanim wystawisz go ponownie.";
// The same, when the printer did not answer the end of the receipt.
inline constexpr std::string_view kEndUnanswered =
    "Nie wiadomo, czy paragon {} został wydrukowany: drukarka nie odpowiedziała na zamknięcie "
    "paragonu. Sprawdź na drukarce, czy ten paragon jest wydrukowany, zanim wystawisz go "
    "ponownie.";
// A job listed again after either of the two above.
inline constexpr std::string_view kUnknownListedAgain =
    "Zlecenie paragonu {} wróciło, ale nie wiadomo, czy ten paragon został wydrukowany, więc nie "
    "drukuję go ponownie. Sprawdź na drukarce i w aplikacji.";
// The printer could not be asked whether a receipt cut short by a stop was printed.
inline constexpr std::string_view kCannotAsk =
    "Nie mogę sprawdzić, czy paragon {} został wydrukowany: {} Nowe paragony poczekają, aż "
    "drukarka odpowie.";
inline constexpr std::string_view kNotRecorded =
    "Nie moge zapisac stanu wydruku, wiec paragon nie zostal wydrukowany: {}";
}  // namespace poller_text

// One job cycle: takes the printer lock (waiting as long as it takes), sends the results still
// owed, fetches the job list, prints the new jobs and reports each outcome; every change of state
// goes out as fiscal:status.
void run_job_cycle(FiscalWorker& worker);

// The job poller thread's body: restores the job file, then runs a cycle, waits to be woken or
// for 30 seconds, and runs the next, forever.
[[noreturn]] void fiscal_jobs_loop(App& app);

// Opens the job file of the process-wide records once per process; the setup calls it before
// any thread starts, the poller again (a no-op then).
void restore_fiscal_jobs(App& app);

}  // namespace velmora::fiscal
