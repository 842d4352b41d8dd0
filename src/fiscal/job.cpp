#include "fiscal/job.h"

#include <algorithm>
#include <array>

#include "common/command.h"
#include "common/text.h"

namespace velmora::fiscal {
namespace {

// Faults are thrown as ArgError inside this file and leave it as a Result's text.

template <class T>
struct Field {
  std::string_view key;
  bool required;       // object form: a missing key is an error
  bool array_default;  // array form: may be left out at the end
  void (*read)(T&, const Json&);
};

template <class T, size_t N>
struct RecordLayout {
  std::string_view expecting;
  std::array<Field<T>, N> fields;

  std::optional<size_t> index(std::string_view key) const {
    for (size_t i = 0; i < N; ++i) {
      if (fields[i].key == key) return i;
    }
    return std::nullopt;
  }
};

template <class T, size_t N>
T read_record(const Json& value, const RecordLayout<T, N>& layout) {
  T record{};
  if (value.is_array()) {
    if (value.size() > N) {
      throw ArgError(fill("invalid length {}, expected fewer elements in array", value.size()));
    }
    for (size_t i = 0; i < N; ++i) {
      if (i < value.size()) {
        layout.fields[i].read(record, value[i]);
      } else if (!layout.fields[i].array_default) {
        throw ArgError(fill("invalid length {}, expected {} with {} elements", value.size(),
                            layout.expecting, N));
      }
    }
    return record;
  }
  if (!value.is_object()) {
    throw ArgError(
        fill("invalid type: {}, expected {}", describe_json_value(value), layout.expecting));
  }
  // The service's answer is read as a map: its values are visited in ascending key order.
  std::vector<std::pair<std::string_view, size_t>> present;
  std::vector<const Json*> values(N, nullptr);
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (auto i = layout.index(it.key())) {
      present.emplace_back(layout.fields[*i].key, *i);
      values[*i] = &it.value();
    }
  }
  std::sort(present.begin(), present.end());
  for (const auto& [key, i] : present) layout.fields[i].read(record, *values[i]);
  for (size_t i = 0; i < N; ++i) {
    if (layout.fields[i].required && !values[i]) {
      throw ArgError(fill("missing field `{}`", layout.fields[i].key));
    }
  }
  return record;
}

std::optional<std::string> read_optional_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return read_text_arg(value);
}

template <class T, size_t N>
std::vector<T> read_list(const Json& value, const RecordLayout<T, N>& layout) {
  if (!value.is_array()) {
    throw ArgError(fill("invalid type: {}, expected a sequence", describe_json_value(value)));
  }
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& item : value) out.push_back(read_record(item, layout));
  return out;
}

const RecordLayout<Line, 5> kLine{
    "struct Line",
    {{
        {"name", true, false, [](Line& r, const Json& v) { r.name = read_text_arg(v); }},
        {"quantity", true, false, [](Line& r, const Json& v) { r.quantity = read_text_arg(v); }},
        {"unitGross", true, false, [](Line& r, const Json& v) { r.unit_gross = read_i64_arg(v); }},
        {"lineGross", true, false, [](Line& r, const Json& v) { r.line_gross = read_i64_arg(v); }},
        {"vatRate", true, false, [](Line& r, const Json& v) { r.vat_rate = read_text_arg(v); }},
    }}};

const RecordLayout<PaymentPart, 2> kPaymentPart{
    "struct PaymentPart",
    {{
        {"method", true, false, [](PaymentPart& r, const Json& v) { r.method = read_text_arg(v); }},
        {"amount", true, false, [](PaymentPart& r, const Json& v) { r.amount = read_i64_arg(v); }},
    }}};

using P = Payload;
const RecordLayout<Payload, 12> kPayload{
    "struct Payload",
    {{
        {"receiptId", true, false, [](P& r, const Json& v) { r.receipt_id = read_text_arg(v); }},
        {"receiptNumber", true, false,
         [](P& r, const Json& v) { r.receipt_number = read_text_arg(v); }},
        {"issueDate", true, false, [](P& r, const Json& v) { r.issue_date = read_text_arg(v); }},
        {"currency", false, true, [](P& r, const Json& v) { r.currency = read_text_arg(v); }},
        {"lines", true, false, [](P& r, const Json& v) { r.lines = read_list(v, kLine); }},
        {"totalGross", true, false, [](P& r, const Json& v) { r.total_gross = read_i64_arg(v); }},
        // Optional by key, but the positional form must carry it.
        {"paymentMethod", false, false,
         [](P& r, const Json& v) { r.payment_method = read_optional_text(v); }},
        {"payments", false, true,
         [](P& r, const Json& v) { r.payments = read_list(v, kPaymentPart); }},
        {"cashier", false, true, [](P& r, const Json& v) { r.cashier = read_optional_text(v); }},
        {"buyer", false, true, [](P& r, const Json& v) { r.buyer = read_optional_text(v); }},
        {"buyerTaxId", false, true,
         [](P& r, const Json& v) { r.buyer_tax_id = read_optional_text(v); }},
        {"buyerTaxIdRequired", false, true,
         [](P& r, const Json& v) { r.buyer_tax_id_required = read_bool_arg(v); }},
    }}};

const RecordLayout<Job, 4> kJob{
    "struct Job",
    {{
        {"id", true, false, [](Job& r, const Json& v) { r.id = read_text_arg(v); }},
        {"status", true, false, [](Job& r, const Json& v) { r.status = read_text_arg(v); }},
        {"attempts", true, false, [](Job& r, const Json& v) { r.attempts = read_i64_arg(v); }},
        {"payload", true, false,
         [](Job& r, const Json& v) { r.payload = read_record(v, kPayload); }},
    }}};

template <class F>
auto reading(F&& read) -> Result<decltype(read())> {
  try {
    return read();
  } catch (const ArgError& e) {
    return fail(e.what());
  }
}

}  // namespace

std::optional<size_t> job_field_index(std::string_view key) { return kJob.index(key); }
std::optional<size_t> payload_field_index(std::string_view key) { return kPayload.index(key); }
std::optional<size_t> line_field_index(std::string_view key) { return kLine.index(key); }
std::optional<size_t> payment_part_field_index(std::string_view key) {
  return kPaymentPart.index(key);
}

Result<Job> read_job(const Json& value) {
  return reading([&] { return read_record(value, kJob); });
}
Result<std::vector<Job>> read_jobs(const Json& value) {
  return reading([&] { return read_list(value, kJob); });
}
Result<Payload> deserialize_payload(const Json& value) {
  return reading([&] { return read_record(value, kPayload); });
}
Result<std::vector<Line>> deserialize_line(const Json& value) {
  return reading([&] { return read_list(value, kLine); });
}
Result<std::vector<PaymentPart>> deserialize_payment_part(const Json& value) {
  return reading([&] { return read_list(value, kPaymentPart); });
}

}  // namespace velmora::fiscal
