// A whole clinic through the embedded engine: the extraction run as the command runs it, or its
// floor, the same queries fetched with nothing written.
//   clinic_bench run   <database> <output folder> [pass...]   every pass (or those named),
//                                                              photos and documents on
//   clinic_bench floor <database> [pass...]                    each pass's queries (details
//                                                              first), every row fetched and
//                                                              every blob read, no mapping
// Prints one tab-separated line per pass (and the manifest): key, rows (lines written by the run,
// rows fetched by the floor), wall s, CPU s, peak resident KiB during the pass; then "all" with
// the whole run and the process's peak.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../support/bench_app.h"
#include "common/clock.h"
#include "extract/extraction_run.h"
#include "extract/legacy_db.h"
#include "extract/pass_sql.h"
#include "extract/passes.h"

namespace {

using namespace velmora;
using namespace velmora::extract;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// The process's peak resident set since the last reset, in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Wall, CPU and peak memory of one step; the whole run keeps the greatest peak.
class Meter {
 public:
  void start() {
    peak_ = std::max(peak_, peak_kib());
    reset_peak();
    wall_ = std::chrono::steady_clock::now();
    cpu_ = cpu_seconds();
  }
  void stop(std::string_view key, uint64_t rows) {
    long peak = peak_kib();
    peak_ = std::max(peak_, peak);
    std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_;
    std::printf("%.*s\t%llu\t%.3f\t%.3f\t%ld\n", static_cast<int>(key.size()), key.data(),
                static_cast<unsigned long long>(rows), wall.count(), cpu_seconds() - cpu_, peak);
    std::fflush(stdout);
  }
  long peak() const { return std::max(peak_, peak_kib()); }

 private:
  std::chrono::steady_clock::time_point wall_;
  double cpu_ = 0;
  long peak_ = 0;
};

// Measures each pass between its progress events.
class MeteredApp : public bench::BenchApp {
 public:
  using BenchApp::BenchApp;
  void emit(const std::string&, const Json& payload) override {
    std::string entity = payload["entity"];
    std::string phase = payload["phase"];
    if (phase == "start") {
      meter_.start();
    } else {
      meter_.stop(phase == "done" ? entity : entity + " (error)",
                  payload["count"].is_null() ? 0 : payload["count"].get<uint64_t>());
    }
  }
  long peak() const { return meter_.peak(); }

 private:
  Meter meter_;
};

Result<std::unique_ptr<Connection>> connect_file(const ConnConfig& conn) {
  return connect_database(conn, conn.db_path);
}

ConnConfig config_of(const char* db) {
  return ConnConfig{"libfbclient.so.2", "", 0, db, "SYSDBA", "masterkey"};
}

// Every pass when none is named.
bool selected(std::string_view key, const std::vector<std::string_view>& only) {
  return only.empty() || std::find(only.begin(), only.end(), key) != only.end();
}

int run(const char* db, const char* out, const std::vector<std::string_view>& only) {
  ExtractConfig cfg;
  cfg.conn = config_of(db);
  cfg.output_dir = out;
  cfg.mode = "full";
  for (std::size_t i = 0; i < kEntityKeys.size(); ++i) {
    cfg.entities.on[i] = selected(kEntityKeys[i], only);
  }
  cfg.include_photos = true;
  cfg.include_attachments = true;
  MeteredApp app(std::filesystem::path(out) / ".config");
  auto start = std::chrono::steady_clock::now();
  auto report = write_extraction_bundle(app, cfg, connect_file, system_clock());
  std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().c_str());
    return 1;
  }
  if (!(*report)["ok"].get<bool>()) {
    std::fprintf(stderr, "%s\n", (*report)["errors"].dump().c_str());
    return 1;
  }
  std::printf("all\t0\t%.3f\t%.3f\t%ld\n", wall.count(), cpu_seconds(), app.peak());
  return 0;
}

// Fetches every row; a blob's bytes are part of what the query gives, so they are read too.
Result<uint64_t> fetch_all(Connection& conn, const std::string& sql) {
  auto cursor = VV_TRY(conn.query(sql));
  uint64_t rows = 0;
  std::string blob;
  VV_TRY(for_each_row(cursor, [&](const Row& row) -> Result<void> {
    ++rows;
    for (int i = 0; i < row.size(); ++i) {
      if (row.is_null(i)) continue;
      if (row.kind(i) == ColumnKind::Raw) {
        VV_TRY(row.optional_bytes(i));
      } else if (row.kind(i) == ColumnKind::Text && !row.plain_text(i)) {
        blob.clear();
        VV_TRY(row.append_text(i, blob));
      }
    }
    return {};
  }));
  return rows;
}

// The passes in run order, lookups apart.
const PassSpec* const kPasses[] = {
    &kCustomersPass,    &kPriceItemsPass,       &kAnimalsPass,
    &kVisitsPass,       &kTreatmentsPass,       &kPrescriptionsPass,
    &kExamsPass,        &kLabResultsPass,       &kTreatmentCardsPass,
    &kVaccinationsPass, &kHospitalizationsPass, &kObservationsPass,
    &kEpicrisesPass,    &kInvoicesPass,         &kPaymentsPass,
    &kAttachmentsPass,  &kPriceTiersPass,       &kStockPass,
    &kItemMedicalPass,  &kCustomerPricesPass,   &kItemDosingPass,
};

int floor(const char* db, const std::vector<std::string_view>& only) {
  auto start = std::chrono::steady_clock::now();
  auto conn = connect_file(config_of(db));
  if (!conn) {
    std::fprintf(stderr, "%s\n", conn.error().c_str());
    return 1;
  }
  Meter meter;
  auto measure = [&](std::string_view key, auto&& sqls) -> bool {
    meter.start();
    uint64_t rows = 0;
    for (const std::string& sql : sqls) {
      auto n = fetch_all(**conn, sql);
      if (!n) {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(key.size()), key.data(),
                     n.error().c_str());
        return false;
      }
      rows += *n;
    }
    meter.stop(key, rows);
    return true;
  };
  std::vector<std::string> lookups;
  for (const LookupSpec& l : lookup_specs()) lookups.push_back(lookup_sql(l));
  if (selected("lookups", only) && !measure("lookups", lookups)) return 1;
  for (const PassSpec* pass : kPasses) {
    if (!selected(pass->key, only)) continue;
    std::vector<std::string> sqls;
    if (pass->detail) sqls.push_back(detail_sql(*pass->detail));
    sqls.push_back(pass_sql(*pass, /*switch_on=*/true));
    if (!measure(pass->key, sqls)) return 1;
  }
  conn->reset();
  std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  std::printf("all\t0\t%.3f\t%.3f\t%ld\n", wall.count(), cpu_seconds(), meter.peak());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 2 ? argv[1] : "";
  if (mode == "run" && argc >= 4) return run(argv[2], argv[3], {argv + 4, argv + argc});
  if (mode == "floor") return floor(argv[2], {argv + 3, argv + argc});
  std::fprintf(stderr,
               "usage: clinic_bench run <database> <output folder> [pass...] | floor <database> "
               "[pass...]\n");
  return 2;
}
