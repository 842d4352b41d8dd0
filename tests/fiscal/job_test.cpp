/*
 * Checks the readers that turn an already parsed job answer into Job, Payload, Line and
 * PaymentPart values. Each of these structs may arrive either as an object keyed by field name or
 * as an array in field order, and optional payload fields take their defaults. Every fault yields
 * one exact error text. The wire helper parses the text before it goes to read_job or a
 * deserialize_* reader. The *_field_index functions expose the name-to-position tables that link
 * the two forms.
 */
#include "fiscal/job.h"

#include <gtest/gtest.h>

namespace velmora::fiscal {
namespace {

// Parsed as the job poller parses the service's answer: a repeated key keeps its last value.
Json wire(std::string_view text) {
  auto parsed = parse_json(text, DuplicateKeys::KeepLast);
  // On a parse failure the test is marked failed but a null Json is still returned, so the reader
  // under test reports its own type error instead of the test dereferencing an empty result.
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  return parsed.ok() ? *parsed : Json();
}

constexpr std::string_view kLine =
    R"({"name":"Karma","quantity":"1.5","unitGross":1000,"lineGross":1500,"vatRate":"A"})";
// Holds the five payload fields that have no default and nothing else, so the defaults test and
// the missing-id fault case see only those.
constexpr std::string_view kMinimalPayload =
    R"({"receiptId":"r-1","receiptNumber":"P/1","issueDate":"2024-05-01","lines":[],"totalGross":1500})";

// The payload text is spliced in raw, so a case can pass a non-object such as "null" or an array
// while the job's own fields stay valid.
std::string job_with_payload(std::string_view payload) {
  return std::string(R"({"id":"j-1","status":"queued","attempts":0,"payload":)") +
         std::string(payload) + "}";
}

TEST(JobReaders, ReadAFullJob) {
  // The unknown "extra" key is ignored. Lines and payments mix the object and array forms in one
  // list, and null for paymentMethod and buyer reads as absent.
  auto job = read_job(wire(R"({
    "id": "j-7", "status": "queued", "attempts": 2, "extra": [1, 2],
    "payload": {
      "receiptId": "r-7", "receiptNumber": "P/7", "issueDate": "2024-05-01", "currency": "PLN",
      "lines": [{"name":"Karma","quantity":"1.5","unitGross":1000,"lineGross":1500,"vatRate":"A"},
                ["Szczepienie", "1", 9000, 9000, "B"]],
      "totalGross": 10500, "paymentMethod": null,
      "payments": [{"method":"card","amount":10000}, ["cash", -500]],
      "cashier": "Anna", "buyer": null, "buyerTaxId": "5260001246", "buyerTaxIdRequired": true
    }})"));
  ASSERT_TRUE(job.ok()) << job.error();
  EXPECT_EQ(job->id, "j-7");
  EXPECT_EQ(job->attempts, 2);
  const Payload& p = job->payload;
  EXPECT_EQ(p.currency, "PLN");
  ASSERT_EQ(p.lines.size(), 2u);
  // Line compares by value in field order: name, quantity, unitGross, lineGross, vatRate. The
  // quantity stays the text "1.5" rather than a number.
  EXPECT_EQ(p.lines[0], (Line{"Karma", "1.5", 1000, 1500, "A"}));
  EXPECT_EQ(p.lines[1], (Line{"Szczepienie", "1", 9000, 9000, "B"}));
  EXPECT_EQ(p.total_gross, 10500);
  EXPECT_FALSE(p.payment_method);
  EXPECT_EQ(p.payments, (std::vector<PaymentPart>{{"card", 10000}, {"cash", -500}}));
  EXPECT_EQ(p.cashier, "Anna");
  EXPECT_FALSE(p.buyer);
  EXPECT_EQ(p.buyer_tax_id, "5260001246");
  EXPECT_TRUE(p.buyer_tax_id_required);
}

TEST(JobReaders, OptionalPayloadFieldsTakeTheirDefaults) {
  auto payload = deserialize_payload(wire(kMinimalPayload));
  ASSERT_TRUE(payload.ok()) << payload.error();
  // Currency defaults to an empty string, while the other optional fields default to empty
  // optionals or an empty list.
  EXPECT_EQ(payload->currency, "");
  EXPECT_FALSE(payload->payment_method);
  EXPECT_TRUE(payload->payments.empty());
  EXPECT_FALSE(payload->cashier);
  EXPECT_FALSE(payload->buyer);
  EXPECT_FALSE(payload->buyer_tax_id);
  EXPECT_FALSE(payload->buyer_tax_id_required);
}

TEST(JobReaders, RepeatedKeyUsesItsLastValue) {
  // deserialize_line reads a whole array of lines. The duplicate "name" is settled by the parser
  // before the reader sees it.
  auto lines = deserialize_line(wire(
      R"([{"name":"first","name":"last","quantity":"1","unitGross":1,"lineGross":1,"vatRate":"A"}])"));
  ASSERT_TRUE(lines.ok()) << lines.error();
  EXPECT_EQ(lines->at(0).name, "last");
}

TEST(JobReaders, PositionalFormsReadLikeObjects) {
  auto object = deserialize_line(wire(std::string("[") + std::string(kLine) + "]"));
  auto array = deserialize_line(wire(R"([["Karma","1.5",1000,1500,"A"]])"));
  ASSERT_TRUE(object.ok() && array.ok());
  EXPECT_EQ(*object, *array);

  // Trailing fields with defaults may be left out; paymentMethod must be there.
  auto payload = deserialize_payload(wire(R"(["r","P/1","2024-05-01","PLN",[],100,"card"])"));
  ASSERT_TRUE(payload.ok()) << payload.error();
  EXPECT_EQ(payload->payment_method, "card");
  EXPECT_TRUE(payload->payments.empty());
}

TEST(JobReaders, FaultsGiveTheReadersMessage) {
  // Notable cases: 1234.0 is refused as a float even though it is integral, and
  // 9223372036854775808 is one above the i64 maximum, so it is an invalid value rather than a
  // wrong type. A capitalised key is unknown, so receiptNumber counts as missing. An array of 13
  // elements is one too many for Payload's 12.
  struct Case {
    std::string job;
    std::string expected;
  } cases[] = {
      // The payload is read among the keys; missing job fields are noticed after them.
      {R"({"status":"queued","attempts":0,"payload":{"receiptId":"r","receiptNumber":"P","issueDate":"d","totalGross":1}})",
       "missing field `lines`"},
      {R"({"attempts":0,"payload":)" + std::string(kMinimalPayload) + "}", "missing field `id`"},
      // Values are read in ascending key order: attempts before id.
      {R"({"id":5,"status":"q","attempts":"two","payload":{}})",
       "invalid type: string \"two\", expected i64"},
      {job_with_payload(
           R"({"ReceiptNumber":"P/1","receiptId":"r","issueDate":"d","lines":[],"totalGross":1})"),
       "missing field `receiptNumber`"},
      {job_with_payload(
           R"({"receiptId":"r","receiptNumber":"P","issueDate":"d","lines":[],"totalGross":1234.0})"),
       "invalid type: floating point `1234.0`, expected i64"},
      {job_with_payload(
           R"({"receiptId":"r","receiptNumber":"P","issueDate":"d","lines":[],"totalGross":9223372036854775808})"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {job_with_payload(
           R"({"receiptId":"r","receiptNumber":"P","issueDate":"d","lines":[],"totalGross":1,"currency":null})"),
       "invalid type: null, expected a string"},
      {job_with_payload(
           R"({"receiptId":"r","receiptNumber":"P","issueDate":"d","lines":{},"totalGross":1})"),
       "invalid type: map, expected a sequence"},
      {job_with_payload(
           R"({"receiptId":"r","receiptNumber":"P","issueDate":"d","lines":[["n","1",1,1]],"totalGross":1})"),
       "invalid length 4, expected struct Line with 5 elements"},
      {job_with_payload(
           R"({"receiptId":"r","receiptNumber":"P","issueDate":"d","lines":[],"totalGross":1,"payments":[["cash"]]})"),
       "invalid length 1, expected struct PaymentPart with 2 elements"},
      {job_with_payload(
           R"({"receiptId":"r","receiptNumber":"P","issueDate":"d","lines":[],"totalGross":1,"buyerTaxIdRequired":null})"),
       "invalid type: null, expected a boolean"},
      {job_with_payload(R"(["r","P","d","PLN",[],1])"),
       "invalid length 6, expected struct Payload with 12 elements"},
      {job_with_payload(R"(["r","P","d","PLN",[],1,null,[],null,null,null,false,"x"])"),
       "invalid length 13, expected fewer elements in array"},
      {job_with_payload("null"), "invalid type: null, expected struct Payload"},
      {R"(["j",1])", "invalid type: integer `1`, expected a string"},
      {R"(["j","q",0])", "invalid length 3, expected struct Job with 4 elements"},
      {R"("job")", "invalid type: string \"job\", expected struct Job"},
  };
  // Every case must fail with exactly its text; the input is streamed with each assertion so a
  // mismatch names the case.
  for (const auto& c : cases) {
    auto job = read_job(wire(c.job));
    ASSERT_FALSE(job.ok()) << c.job;
    EXPECT_EQ(job.error(), c.expected) << c.job;
  }
}

TEST(JobReaders, NegativeAmountsAndAnyStatusAreRead) {
  // The readers do no range check, so a negative total and a negative payment amount both come
  // through unchanged.
  auto job = read_job(wire(job_with_payload(
      R"({"receiptId":"r","receiptNumber":"P","issueDate":"d","lines":[],"totalGross":-1,)"
      R"("payments":[{"method":"cash","amount":-500}]})")));
  ASSERT_TRUE(job.ok()) << job.error();
  EXPECT_EQ(job->payload.payments.at(0).amount, -500);
  EXPECT_EQ(job->payload.total_gross, -1);
}

// The indices are positions in the array form. Lookups are exact and case-sensitive, so
// "ReceiptNumber" and "vat_rate" have no entry.
TEST(JobReaders, KeyTablesAreExact) {
  EXPECT_EQ(job_field_index("payload"), 3u);
  EXPECT_EQ(payload_field_index("buyerTaxIdRequired"), 11u);
  EXPECT_EQ(line_field_index("vatRate"), 4u);
  EXPECT_EQ(payment_part_field_index("amount"), 1u);
  EXPECT_FALSE(payload_field_index("ReceiptNumber"));
  EXPECT_FALSE(line_field_index("vat_rate"));
}

}  // namespace
}  // namespace velmora::fiscal
