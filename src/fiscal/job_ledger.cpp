#include "fiscal/job_ledger.h"

#include <algorithm>

#include "common/config_dir.h"
#include "common/files.h"
#include "common/text.h"

namespace velmora::fiscal {
namespace {

// A job file beyond this is not ours to read whole.
constexpr size_t kMaxLedgerBytes = 32u << 20;

std::optional<std::string> text_at(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<PendingResult> read_pending(const Json& value, const Clock& clock) {
  if (!value.is_object()) return std::nullopt;
  auto job_id = text_at(value, "job_id");
  auto receipt = text_at(value, "receipt_number");
  auto wall = value.find("queued_wall_ms");
  auto body = value.find("body");
  if (!job_id || !receipt || wall == value.end() || !wall->is_number_integer() ||
      body == value.end()) {
    return std::nullopt;
  }
  auto read_body = read_job_result_value(*body);
  if (!read_body) return std::nullopt;
  PendingResult entry{*job_id, *receipt, {}, *read_body, wall->get<int64_t>()};
  // The monotonic moment is rebuilt from the wall clock; pending_age takes the longer reading.
  auto waited = std::max<int64_t>(0, clock.now_ms() - entry.queued_wall_ms);
  entry.queued_at = clock.monotonic() - std::chrono::milliseconds(waited);
  return entry;
}

std::optional<PrintInFlight> read_in_flight(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto job_id = text_at(value, "job_id");
  auto receipt = text_at(value, "receipt_number");
  if (!job_id || !receipt) return std::nullopt;
  PrintInFlight out{*job_id, *receipt, text_at(value, "number_before"), std::nullopt};
  if (auto outcome = value.find("outcome"); outcome != value.end() && !outcome->is_null()) {
    out.outcome = read_job_result_value(*outcome);
    // An outcome that does not read is no outcome: the printer decides, never a blind print.
  }
  return out;
}

}  // namespace

bool JobLedger::operator==(const JobLedger& other) const {
  auto same_entry = [](const PendingResult& a, const PendingResult& b) {
    return a.job_id == b.job_id && a.receipt_number == b.receipt_number && a.body == b.body &&
           a.queued_wall_ms == b.queued_wall_ms;
  };
  return std::equal(pending.begin(), pending.end(), other.pending.begin(), other.pending.end(),
                    same_entry) &&
         given_up == other.given_up && in_flight == other.in_flight;
}

Json job_result_value(const JobResultBody& body) {
  Json out = Json::object();
  if (body.printed) {
    out["fiscalNumber"] = or_null(body.fiscal_number);
    out["outcome"] = "printed";
  } else {
    out["error"] = body.error;
    out["outcome"] = "failed";
  }
  return out;
}

std::string job_result_json(const JobResultBody& body) {
  return to_compact(job_result_value(body));
}

std::optional<JobResultBody> read_job_result_value(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto outcome = text_at(value, "outcome");
  if (outcome == "printed") {
    auto number = value.find("fiscalNumber");
    if (number == value.end() || !(number->is_null() || number->is_string())) return std::nullopt;
    return JobResultBody{true, text_at(value, "fiscalNumber"), {}};
  }
  if (outcome == "failed") {
    auto error = text_at(value, "error");
    if (!error) return std::nullopt;
    return JobResultBody{false, std::nullopt, *error};
  }
  return std::nullopt;
}

std::string job_ledger_text(const JobLedger& ledger) {
  Json pending = Json::array();
  for (const auto& entry : ledger.pending) {
    Json e = Json::object();
    e["job_id"] = entry.job_id;
    e["receipt_number"] = entry.receipt_number;
    e["queued_wall_ms"] = entry.queued_wall_ms;
    e["body"] = job_result_value(entry.body);
    pending.push_back(std::move(e));
  }
  Json given_up = Json::array();
  for (const auto& [job_id, kept] : ledger.given_up) {
    Json entry{{"job_id", job_id}, {"receipt_number", kept.receipt_number}};
    // Only when set, so that a program that does not know the key still keeps the job back.
    if (kept.outcome_unknown) entry["outcome_unknown"] = true;
    given_up.push_back(std::move(entry));
  }
  Json in_flight = nullptr;
  if (ledger.in_flight) {
    const auto& f = *ledger.in_flight;
    in_flight = Json::object();
    in_flight["job_id"] = f.job_id;
    in_flight["receipt_number"] = f.receipt_number;
    in_flight["number_before"] = or_null(f.number_before);
    in_flight["outcome"] = f.outcome ? job_result_value(*f.outcome) : Json(nullptr);
  }
  Json out = Json::object();
  out["pending"] = std::move(pending);
  out["given_up"] = std::move(given_up);
  out["in_flight"] = std::move(in_flight);
  return to_pretty(out) + "\n";
}

JobLedger read_job_ledger_text(std::string_view text, const Clock& clock) {
  JobLedger ledger;
  auto parsed = parse_json(text, DuplicateKeys::KeepLast);
  if (!parsed || !parsed->is_object()) return ledger;
  const Json& root = *parsed;
  if (auto it = root.find("pending"); it != root.end() && it->is_array()) {
    for (const auto& value : *it) {
      auto entry = read_pending(value, clock);
      if (!entry) continue;
      // At most one entry per job, the latest one winning, as the queue keeps it.
      std::erase_if(ledger.pending, [&](const auto& e) { return e.job_id == entry->job_id; });
      ledger.pending.push_back(std::move(*entry));
    }
  }
  if (auto it = root.find("given_up"); it != root.end() && it->is_array()) {
    for (const auto& value : *it) {
      if (!value.is_object()) continue;
      auto job_id = text_at(value, "job_id");
      auto receipt = text_at(value, "receipt_number");
      if (!job_id || !receipt) continue;
      auto unknown = value.find("outcome_unknown");
      ledger.given_up[*job_id] = KeptReceipt{
          *receipt, unknown != value.end() && unknown->is_boolean() && unknown->get<bool>()};
    }
  }
  if (auto it = root.find("in_flight"); it != root.end()) ledger.in_flight = read_in_flight(*it);
  return ledger;
}

Result<std::filesystem::path> job_ledger_path(const App& app) {
  auto dir = VV_TRY(config_dir(app));
  return dir / kJobLedgerFile;
}

JobLedger ledger_of(const PrinterState& printer) {
  JobLedger ledger;
  ledger.pending = printer.pending_results.copy();
  ledger.given_up = printer.printed_receipts.copy();
  ledger.in_flight = printer.print_in_flight.copy();
  return ledger;
}

Result<void> save_job_ledger(const App& app, const PrinterState& printer) {
  auto path = VV_TRY(job_ledger_path(app));
  return write_file(path, job_ledger_text(ledger_of(printer)), 0600);
}

void restore_job_ledger(const App& app, PrinterState& printer, const Clock& clock) {
  auto path = job_ledger_path(app);
  if (!path) return;
  auto file = read_settings_file(*path);
  if (!file.ok() || file.bytes.size() > kMaxLedgerBytes) return;
  JobLedger ledger = read_job_ledger_text(file.bytes, clock);
  // A receipt printed before the stop whose result was never settled owes its result: it is
  // queued as if its first report had failed now.
  bool moved = false;
  if (ledger.in_flight && ledger.in_flight->outcome && ledger.in_flight->outcome->printed) {
    moved = true;
    const auto& done = *ledger.in_flight;
    std::erase_if(ledger.pending, [&](const auto& e) { return e.job_id == done.job_id; });
    ledger.pending.push_back(PendingResult{done.job_id, done.receipt_number, clock.monotonic(),
                                           *done.outcome, clock.now_ms()});
    ledger.in_flight.reset();
  }
  printer.pending_results.with([&](auto& q) { q = std::move(ledger.pending); });
  printer.printed_receipts.with([&](auto& m) { m = std::move(ledger.given_up); });
  printer.print_in_flight.with([&](auto& f) { f = std::move(ledger.in_flight); });
  // Kept at once, so that another stop does not restart the entry's 24 hours.
  if (moved) (void)save_job_ledger(app, printer);
}

std::chrono::milliseconds pending_age(const PendingResult& entry, const Clock& clock) {
  auto monotonic =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonic() - entry.queued_at);
  auto wall =
      std::chrono::milliseconds(std::max<int64_t>(0, clock.now_ms() - entry.queued_wall_ms));
  return std::max({monotonic, wall, std::chrono::milliseconds(0)});
}

}  // namespace velmora::fiscal
