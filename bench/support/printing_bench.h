#pragma once

// What the printing benchmarks share: a paired connector in a temporary configuration folder, the
// fake service with its job list, and a Posnet simulator on a pty as the configured printer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "cloud/device_key.h"
#include "cloud/stored.h"
#include "fiscal/fiscal_config.h"
#include "support/fake_app.h"
#include "support/fake_fiscal_api.h"
#include "support/posnet_simulator.h"
#include "support/pty_printer.h"
#include "support/temp_dir.h"

namespace velmora::bench {

using Steady = std::chrono::steady_clock;

struct PrintingBench {
  testing::TempDir dir;
  testing::FakeApp app{dir.path() / "cfg"};
  testing::FakeService service;
  testing::ConnectorApi api{service};
  testing::FiscalJobsApi jobs{service, api};
  testing::PosnetSimulator simulator;
  testing::PtyPrinter pty{simulator.serve()};
  fiscal::FiscalConfig config;

  PrintingBench() {
    auto key = cloud::load_or_create_device_key(app);
    api.add_connector(testing::ConnectorApi::identity("conn-bench", "Klinika"),
                      key->public_key_text());
    cloud::Stored stored;
    stored.api_url = service.base_url();
    stored.connector_id = "conn-bench";
    stored.public_key = key->public_key_text();
    (void)cloud::save_stored(app, stored);
    config.model = "posnet";
    config.port = pty.path();
    (void)fiscal::save_fiscal_config(app, config);
  }

  // Waits, spinning, until the printer has taken more commands than `before`; answers when.
  Steady::time_point first_command_after(size_t before) const {
    while (simulator.commands().size() <= before) std::this_thread::yield();
    return Steady::now();
  }
};

inline double since(Steady::time_point start, Steady::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// One line of figures in milliseconds.
inline void report(const char* name, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  auto at = [&](size_t percent) { return ms[std::min(ms.size() - 1, ms.size() * percent / 100)]; };
  std::printf("%-7s runs %zu  median %.2f ms  p90 %.2f ms  p95 %.2f ms  min %.2f ms  max %.2f ms\n",
              name, ms.size(), ms[ms.size() / 2], at(90), at(95), ms.front(), ms.back());
}

}  // namespace velmora::bench
