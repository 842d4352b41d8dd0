#pragma once

#include "fiscal/elzab_thermal.h"
#include "printer_test_bench.h"
#include "support/elzab_thermal_simulator.h"

namespace velmora::fiscal {

// An Elzab Thermal driver connected to the simulator over a pty or TCP on 127.0.0.1.
using ElzabThermalBench = PrinterBench<test_support::ElzabThermalSimulator, ElzabThermalPrinter>;

}  // namespace velmora::fiscal
