#pragma once

#include "fiscal/posnet.h"
#include "printer_test_bench.h"
#include "support/posnet_simulator.h"

namespace velmora::fiscal {

// A Posnet driver connected to the simulator over a pty or TCP on 127.0.0.1.
using PosnetBench = PrinterBench<test_support::PosnetSimulator, PosnetPrinter>;

}  // namespace velmora::fiscal
