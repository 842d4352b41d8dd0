#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace velmora::fiscal {

// The service's fiscal jobs and their receipts, read from its camelCase wire form. Money is
// integer grosze.

struct Line {
  std::string name;
  std::string quantity;  // decimal text
  int64_t unit_gross = 0;
  int64_t line_gross = 0;
  std::string vat_rate;

  bool operator==(const Line&) const = default;
};

struct PaymentPart {
  std::string method;
  int64_t amount = 0;

  bool operator==(const PaymentPart&) const = default;
};

struct Payload {
  std::string receipt_id;
  std::string receipt_number;
  std::string issue_date;
  std::string currency;  // empty when absent
  std::vector<Line> lines;
  int64_t total_gross = 0;
  std::optional<std::string> payment_method;
  std::vector<PaymentPart> payments;
  std::optional<std::string> cashier;
  std::optional<std::string> buyer;
  std::optional<std::string> buyer_tax_id;
  bool buyer_tax_id_required = false;

  bool operator==(const Payload&) const = default;
};

struct Job {
  std::string id;
  std::string status;    // read, never used
  int64_t attempts = 0;  // read, never used
  Payload payload;

  bool operator==(const Job&) const = default;
};

// Field indexes of the keys (case-sensitive); nothing for a key that is skipped.
std::optional<size_t> job_field_index(std::string_view key);
std::optional<size_t> payload_field_index(std::string_view key);
std::optional<size_t> line_field_index(std::string_view key);
std::optional<size_t> payment_part_field_index(std::string_view key);

// The readers: a record from a JSON object (keys read in ascending byte order, the first fault
// ends the reading) or a positional array. The error is the JSON reader's message, e.g.
// "missing field `lines`" or "invalid length 4, expected struct Line with 5 elements".
Result<Job> read_job(const Json& value);
// The service's job list (`items`): a sequence of jobs.
Result<std::vector<Job>> read_jobs(const Json& value);
Result<Payload> deserialize_payload(const Json& value);
Result<std::vector<Line>> deserialize_line(const Json& value);
Result<std::vector<PaymentPart>> deserialize_payment_part(const Json& value);

}  // namespace velmora::fiscal
