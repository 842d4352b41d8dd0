/*
 * Defines how the service's fiscal jobs are read from JSON, with one record layout each for a
 * receipt line, a payment part, the receipt payload and the job. The payload layout nests the line
 * and payment layouts, and the job layout nests the payload. The public readers wrap read_record
 * or read_records in catch_refusal, so malformed input yields a failed Result carrying the
 * reader's message instead of an exception. The index helpers ask each layout for a key's field
 * position.
 */
#include "fiscal/job.h"

#include "common/record_reader.h"

namespace velmora::fiscal {
namespace {

// All five keys are required, so a line missing any of them refuses its payload and, through
// read_jobs, the whole job list.
const auto kLine = record_layout<Line>(
    "Line",
    {
        {"name", Need::Required, [](Line& r, const Json& v) { r.name = read_text_arg(v); }},
        {"quantity", Need::Required, [](Line& r, const Json& v) { r.quantity = read_text_arg(v); }},
        {"unitGross", Need::Required,
         [](Line& r, const Json& v) { r.unit_gross = read_i64_arg(v); }},
        {"lineGross", Need::Required,
         [](Line& r, const Json& v) { r.line_gross = read_i64_arg(v); }},
        {"vatRate", Need::Required, [](Line& r, const Json& v) { r.vat_rate = read_text_arg(v); }},
    });

const auto kPaymentPart = record_layout<PaymentPart>(
    "PaymentPart", {
                       {"method", Need::Required,
                        [](PaymentPart& r, const Json& v) { r.method = read_text_arg(v); }},
                       {"amount", Need::Required,
                        [](PaymentPart& r, const Json& v) { r.amount = read_i64_arg(v); }},
                   });

using P = Payload;
// The money fields (unitGross, lineGross, totalGross and amount) are read as 64-bit integers in
// grosze, so 12.50 zł arrives as 1250.
const auto kPayload = record_layout<Payload>(
    "Payload",
    {
        {"receiptId", Need::Required, [](P& r, const Json& v) { r.receipt_id = read_text_arg(v); }},
        {"receiptNumber", Need::Required,
         [](P& r, const Json& v) { r.receipt_number = read_text_arg(v); }},
        {"issueDate", Need::Required, [](P& r, const Json& v) { r.issue_date = read_text_arg(v); }},
        {"currency", Need::Optional, [](P& r, const Json& v) { r.currency = read_text_arg(v); }},
        {"lines", Need::Required, [](P& r, const Json& v) { r.lines = read_records(v, kLine); }},
        {"totalGross", Need::Required,
         [](P& r, const Json& v) { r.total_gross = read_i64_arg(v); }},
        // Optional by key, but the positional form must carry it.
        {"paymentMethod", Need::ByPosition,
         [](P& r, const Json& v) { r.payment_method = read_optional_text_arg(v); }},
        {"payments", Need::Optional,
         [](P& r, const Json& v) { r.payments = read_records(v, kPaymentPart); }},
        {"cashier", Need::Optional,
         [](P& r, const Json& v) { r.cashier = read_optional_text_arg(v); }},
        {"buyer", Need::Optional, [](P& r, const Json& v) { r.buyer = read_optional_text_arg(v); }},
        {"buyerTaxId", Need::Optional,
         [](P& r, const Json& v) { r.buyer_tax_id = read_optional_text_arg(v); }},
        {"buyerTaxIdRequired", Need::Optional,
         [](P& r, const Json& v) { r.buyer_tax_id_required = read_bool_arg(v); }},
    });

// status and attempts are Required, so a job lacking either is refused even though their values
// are not used.
const auto kJob = record_layout<Job>(
    "Job",
    {
        {"id", Need::Required, [](Job& r, const Json& v) { r.id = read_text_arg(v); }},
        {"status", Need::Required, [](Job& r, const Json& v) { r.status = read_text_arg(v); }},
        {"attempts", Need::Required, [](Job& r, const Json& v) { r.attempts = read_i64_arg(v); }},
        {"payload", Need::Required,
         [](Job& r, const Json& v) { r.payload = read_record(v, kPayload); }},
    });

}  // namespace

std::optional<size_t> job_field_index(std::string_view key) { return kJob.index(key); }
std::optional<size_t> payload_field_index(std::string_view key) { return kPayload.index(key); }
std::optional<size_t> line_field_index(std::string_view key) { return kLine.index(key); }
std::optional<size_t> payment_part_field_index(std::string_view key) {
  return kPaymentPart.index(key);
}

Result<Job> read_job(const Json& value) {
  return catch_refusal([&] { return read_record(value, kJob); });
}
// A single faulty job fails the whole list, and the job cycle then reports it as unreadable and
// prints nothing in that cycle.
Result<std::vector<Job>> read_jobs(const Json& value) {
  return catch_refusal([&] { return read_records(value, kJob); });
}
Result<Payload> deserialize_payload(const Json& value) {
  return catch_refusal([&] { return read_record(value, kPayload); });
}
// Reads a whole sequence of lines, not a single one.
Result<std::vector<Line>> deserialize_line(const Json& value) {
  return catch_refusal([&] { return read_records(value, kLine); });
}
Result<std::vector<PaymentPart>> deserialize_payment_part(const Json& value) {
  return catch_refusal([&] { return read_records(value, kPaymentPart); });
}

}  // namespace velmora::fiscal
