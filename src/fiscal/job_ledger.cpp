/*
 * Converts the job ledger to and from the JSON text of the job file. Reading parses the text,
 * fills Stored* structs through layout tables that accept both the current fields and those of
 * earlier versions, and then from_stored builds a JobLedger from them, throwing ArgError when a
 * field is out of range or a queued entry has no moment at all. read_job_ledger_text runs that
 * conversion inside catch_refusal and returns a Result. Writing builds the JSON straight from the
 * ledger, and adds the field that earlier versions read. Kept records are stored under the key
 * "given_up".
 */
#include "fiscal/job_ledger.h"

#include <algorithm>

#include "common/command.h"
#include "common/json.h"
#include "common/record_reader.h"
#include "common/text.h"

namespace velmora::fiscal {
namespace {

// Milliseconds in the file are never negative and stay far from overflow in any sum of them.
constexpr int64_t kLargestMs = 1'000'000'000'000'000;

// Refuses a negative value or one above kLargestMs (10^18). Two accepted values added together are
// at most 2×10^18, which still fits in int64_t (its maximum is about 9.2×10^18).
int64_t read_ms(const Json& value) {
  const int64_t ms = read_i64_arg(value);
  if (ms < 0 || ms > kLargestMs) throw ArgError(fill("invalid value: {}, expected a time", ms));
  return ms;
}

JobResultBody read_body(const Json& value) {
  auto body = read_job_result_value(value);
  if (!body) throw ArgError("invalid value: expected a job result");
  return *body;
}

using M = Moment;
// All four fields are required, and only an object is accepted, so a moment missing any one of
// them refuses the record that holds it.
const auto kMoment = record_layout<Moment>(
    "Moment",
    {
        {"boot_id", Need::Required, [](M& r, const Json& v) { r.boot_id = read_text_arg(v); }},
        {"boot_ms", Need::Required, [](M& r, const Json& v) { r.boot_ms = read_ms(v); }},
        {"wall_ms", Need::Required, [](M& r, const Json& v) { r.wall_ms = read_ms(v); }},
        {"age_ms", Need::Required, [](M& r, const Json& v) { r.age_ms = read_ms(v); }},
    },
    Forms::ObjectOnly);

// A queued result as the file holds it; earlier versions kept only the wall-clock moment.
struct StoredPending {
  PendingResult entry;
  // This is the current form, and from_stored prefers it; queued_wall_ms is only used when this
  // one is absent.
  std::optional<Moment> queued;
  std::optional<int64_t> queued_wall_ms;
};
using SP = StoredPending;
const auto kPending = record_layout<StoredPending>(
    "PendingResult",
    {
        {"job_id", Need::Required, [](SP& r, const Json& v) { r.entry.job_id = read_text_arg(v); }},
        {"receipt_number", Need::Required,
         [](SP& r, const Json& v) { r.entry.receipt_number = read_text_arg(v); }},
        {"queued", Need::Optional,
         [](SP& r, const Json& v) { r.queued = read_record(v, kMoment); }},
        {"queued_wall_ms", Need::Optional,
         [](SP& r, const Json& v) { r.queued_wall_ms = read_ms(v); }},
        {"body", Need::Required, [](SP& r, const Json& v) { r.entry.body = read_body(v); }},
    },
    Forms::ObjectOnly);

// listed is optional here; from_stored sets a missing one to the moment of loading, so that
// entry's kForgetUnlistedAfter period starts counting from that load.
struct StoredKept {
  std::string job_id;
  KeptReceipt kept;
  std::optional<Moment> listed;
};
using SK = StoredKept;
const auto kKept = record_layout<StoredKept>(
    "KeptReceipt",
    {
        {"job_id", Need::Required, [](SK& r, const Json& v) { r.job_id = read_text_arg(v); }},
        {"receipt_number", Need::Required,
         [](SK& r, const Json& v) { r.kept.receipt_number = read_text_arg(v); }},
        {"outcome_unknown", Need::Optional,
         [](SK& r, const Json& v) { r.kept.outcome_unknown = read_bool_arg(v); }},
        {"listed", Need::Optional,
         [](SK& r, const Json& v) { r.listed = read_record(v, kMoment); }},
        {"delivered", Need::Optional,
         [](SK& r, const Json& v) { r.kept.delivered = read_body(v); }},
    },
    Forms::ObjectOnly);

// The receipt in flight; earlier versions also kept its outcome here until it was reported.
struct StoredInFlight {
  PrintInFlight record;
  std::optional<JobResultBody> outcome;
};
using SF = StoredInFlight;
const auto kInFlight = record_layout<StoredInFlight>(
    "PrintInFlight",
    {
        {"job_id", Need::Required,
         [](SF& r, const Json& v) { r.record.job_id = read_text_arg(v); }},
        {"receipt_number", Need::Required,
         [](SF& r, const Json& v) { r.record.receipt_number = read_text_arg(v); }},
        {"number_before", Need::Optional,
         [](SF& r, const Json& v) { r.record.number_before = read_optional_text_arg(v); }},
        {"outcome", Need::Optional,
         [](SF& r, const Json& v) {
           // A null outcome is treated as no outcome, because job_ledger_text always writes
           // "outcome": null.
           if (!v.is_null()) r.outcome = read_body(v);
         }},
    },
    Forms::ObjectOnly);

struct StoredLedger {
  std::vector<StoredPending> pending;
  std::vector<StoredKept> kept;
  std::optional<StoredInFlight> in_flight;
};
using SL = StoredLedger;
// Every key is optional, so a missing "pending" or "given_up" leaves that list empty and a missing
// "in_flight" leaves nothing in flight.
const auto kLedger = record_layout<StoredLedger>(
    "JobLedger",
    {
        {"pending", Need::Optional,
         [](SL& r, const Json& v) { r.pending = read_records(v, kPending); }},
        {"given_up", Need::Optional, [](SL& r, const Json& v) { r.kept = read_records(v, kKept); }},
        {"in_flight", Need::Optional,
         [](SL& r, const Json& v) {
           // A null value means nothing is in flight; this is what job_ledger_text writes when the
           // ledger has no record in flight.
           if (!v.is_null()) r.in_flight = read_record(v, kInFlight);
         }},
    },
    Forms::ObjectOnly);

Json moment_value(const Moment& m) {
  Json out = Json::object();
  out["boot_id"] = m.boot_id;
  out["boot_ms"] = m.boot_ms;
  out["wall_ms"] = m.wall_ms;
  out["age_ms"] = m.age_ms;
  return out;
}

// Drops any earlier entry for the same job and then appends, so the job moves to the end of the
// queue. Example: with [A, B], queue_last(A) gives [B, A].
void queue_last(JobLedger& ledger, PendingResult entry) {
  std::erase_if(ledger.pending, [&](const auto& e) { return e.job_id == entry.job_id; });
  ledger.pending.push_back(std::move(entry));
}

JobLedger from_stored(StoredLedger stored, const Clock& clock) {
  JobLedger ledger;
  for (auto& s : stored.pending) {
    if (s.queued) {
      s.entry.queued = *s.queued;
    } else if (s.queued_wall_ms) {
      // Only the wall-clock moment is known for an entry of this form, so the boot fields are
      // empty or zero and age_ms is 0.
      s.entry.queued = Moment{{}, 0, *s.queued_wall_ms, 0};
    } else {
      // With neither form present, the whole file is refused instead of the entry being given a
      // guessed time.
      throw ArgError("missing field `queued`");
    }
    // At most one entry per job, the latest one winning, as the queue keeps it.
    queue_last(ledger, std::move(s.entry));
  }
  for (auto& s : stored.kept) {
    s.kept.listed = s.listed ? *s.listed : moment_now(clock);
    ledger.kept[s.job_id] = std::move(s.kept);
  }
  if (stored.in_flight) {
    auto& [record, outcome] = *stored.in_flight;
    // A record without an outcome goes back in flight unchanged. One with an outcome is queued as
    // that outcome's result, and the in-flight slot stays empty.
    if (!outcome) {
      ledger.in_flight = std::move(record);
    } else {
      // Written by an earlier version: the outcome of the print waited here for its report. A
      // failed one is the report of a receipt whose printing is unknown, kept back already.
      if (!outcome->printed) {
        // outcome_unknown is set to true, so the job is kept back even if it was already kept.
        ledger.kept[record.job_id] = KeptReceipt{record.receipt_number, true, moment_now(clock)};
      }
      queue_last(ledger, PendingResult{record.job_id, record.receipt_number, moment_now(clock),
                                       std::move(*outcome)});
    }
  }
  return ledger;
}

}  // namespace

// Pending entries are written in queue order, kept entries in the map's iteration order, and the
// text ends with a newline.
std::string job_ledger_text(const JobLedger& ledger) {
  Json pending = Json::array();
  for (const auto& entry : ledger.pending) {
    Json e = Json::object();
    e["job_id"] = entry.job_id;
    e["receipt_number"] = entry.receipt_number;
    e["queued"] = moment_value(entry.queued);
    // What earlier versions read; never used by this one when "queued" is there.
    e["queued_wall_ms"] = entry.queued.wall_ms;
    e["body"] = job_result_value(entry.body);
    pending.push_back(std::move(e));
  }
  Json kept = Json::array();
  for (const auto& [job_id, k] : ledger.kept) {
    Json entry{{"job_id", job_id}, {"receipt_number", k.receipt_number}};
    // Only when set, so that a program that does not know the key still keeps the job back.
    if (k.outcome_unknown) entry["outcome_unknown"] = true;
    entry["listed"] = moment_value(k.listed);
    if (k.delivered) entry["delivered"] = job_result_value(*k.delivered);
    kept.push_back(std::move(entry));
  }
  Json in_flight = nullptr;
  if (ledger.in_flight) {
    const auto& f = *ledger.in_flight;
    in_flight = Json::object();
    in_flight["job_id"] = f.job_id;
    in_flight["receipt_number"] = f.receipt_number;
    // Written as null when the record has no earlier number.
    in_flight["number_before"] = or_null(f.number_before);
    // Always null, so reading this file again puts the record back in flight rather than queuing a
    // result for it.
    in_flight["outcome"] = nullptr;
  }
  Json out = Json::object();
  out["pending"] = std::move(pending);
  out["given_up"] = std::move(kept);
  out["in_flight"] = std::move(in_flight);
  return to_pretty(out) + "\n";
}

Result<JobLedger> read_job_ledger_text(std::string_view text, const Clock& clock) {
  // If a key appears more than once in an object, its last value is the one used.
  auto parsed = VV_TRY(parse_json(text, DuplicateKeys::KeepLast));
  return catch_refusal([&] { return from_stored(read_record(parsed, kLedger), clock); });
}

}  // namespace velmora::fiscal
