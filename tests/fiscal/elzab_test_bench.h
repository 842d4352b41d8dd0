#pragma once

#include "fiscal/elzab.h"
#include "printer_test_bench.h"
#include "support/elzab_simulator.h"

namespace velmora::fiscal {

// An ELZAB driver connected to the simulator over a pty or TCP on 127.0.0.1.
using ElzabBench = PrinterBench<test_support::ElzabSimulator, ElzabPrinter>;

}  // namespace velmora::fiscal
