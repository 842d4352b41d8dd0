// A printer simulator in a process of its own, for tests that kill and restart the program
// under test: it serves one protocol on a pty or on a TCP port of 127.0.0.1 and keeps every
// receipt it prints in a journal file, which outlives both programs.
//
//   printer_simulator --protocol posnet|thermal|elzab --journal FILE [--tcp] [--line-acks MS]
//
// It prints where it is reached (the pty's device, or 127.0.0.1:PORT) as one line on its
// standard output, then serves until SIGTERM or SIGINT.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "support/elzab_simulator.h"
#include "support/elzab_thermal_simulator.h"
#include "support/posnet_simulator.h"
#include "support/print_journal.h"
#include "support/pty_printer.h"
#include "support/tcp_printer.h"

using namespace velmora::test_support;

namespace {

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

int usage() {
  std::cerr << "usage: printer_simulator --protocol posnet|thermal|elzab --journal FILE [--tcp] "
               "[--line-acks MS]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string protocol, journal_file;
  bool tcp = false;
  int line_acks_ms = -1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--protocol" && has_value) {
      protocol = argv[++i];
    } else if (arg == "--journal" && has_value) {
      journal_file = argv[++i];
    } else if (arg == "--tcp") {
      tcp = true;
    } else if (arg == "--line-acks" && has_value) {
      line_acks_ms = std::stoi(argv[++i]);
    } else {
      return usage();
    }
  }
  if (journal_file.empty()) return usage();

  PrintJournal journal(journal_file);
  PosnetSimulator posnet;
  ElzabThermalSimulator thermal;
  ElzabSimulator elzab;
  Simulator serve;
  if (protocol == "posnet") {
    posnet.keep_journal(&journal);
    serve = posnet.serve();
  } else if (protocol == "thermal") {
    thermal.keep_journal(&journal);
    serve = thermal.serve();
  } else if (protocol == "elzab") {
    elzab.keep_journal(&journal);
    if (line_acks_ms >= 0) elzab.set_line_acks(std::chrono::milliseconds(line_acks_ms));
    serve = elzab.serve();
  } else {
    return usage();
  }

  struct sigaction action {};
  action.sa_handler = on_signal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  std::unique_ptr<PtyPrinter> pty;
  std::unique_ptr<TcpPrinter> network;
  if (tcp) {
    network = std::make_unique<TcpPrinter>(serve);
    std::cout << "127.0.0.1:" << network->port() << std::endl;
  } else {
    // The pty's printer end stays open while the program opens and closes the device.
    pty = std::make_unique<PtyPrinter>(serve);
    std::cout << pty->path() << std::endl;
  }
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return 0;
}
