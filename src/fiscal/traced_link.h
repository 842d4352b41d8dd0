#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "fiscal/printer_link.h"

namespace velmora::fiscal {

// Resynchronisation after a time-out: the line counts as quiet after this many reads in a row
// brought nothing (each waits kLinkReadWait), and it gets at most this many reads to get there.
inline constexpr int kResyncQuietReads = 4;
inline constexpr int kResyncMaxReads = 40;

inline constexpr std::string_view kLineNeverQuiet =
    "Drukarka nadaje bez przerwy: nie moge odczytac jej odpowiedzi.";

// A driver's link to its printer together with the exchange log of the driver's last operation.
// It also keeps the driver in step with the printer: once a read ran out of time, an answer may
// still be on its way, so the next write first waits until the line is quiet and throws away
// whatever came late. A late answer is never read as the answer to a later command.
class TracedLink {
 public:
  // How the protocol writes bytes in the log.
  using Printable = std::string (*)(std::string_view);

  TracedLink(std::unique_ptr<PrinterLink> link, Printable printable);

  // The log: emptied when an operation starts, one line per frame sent or received.
  void start_operation() { log_.clear(); }
  void note(std::string line) { log_.push_back(std::move(line)); }
  // The lines joined by line feeds.
  std::string text() const;
  void set_printable(Printable printable) { printable_ = printable; }

  // The link's operations. A read that fails or ends early (a time-out, an answer cut short)
  // puts the link out of step; the next write resynchronises first.
  LinkWrite write(std::string_view bytes);
  Result<std::string> read_until(char terminator);
  Result<std::string> read_bytes(size_t count, std::chrono::milliseconds limit);
  void drain_input() { link_->drain_input(); }

  // What the printer still sent: up to `count` bytes, collected until the line had been quiet
  // for `quiet_reads` reads in a row, in at most kResyncMaxReads reads.
  struct Collected {
    std::string bytes;
    bool talking = false;  // the reads ran out while bytes kept coming
  };
  Collected collect_until_quiet(size_t count, int quiet_reads);

  bool out_of_step() const { return out_of_step_; }

 private:
  // Waits until the line is quiet, noting what came late. Fails when it never falls quiet.
  Result<void> resynchronise();

  std::unique_ptr<PrinterLink> link_;
  Printable printable_;
  std::vector<std::string> log_;
  bool out_of_step_ = false;
};

}  // namespace velmora::fiscal
