/*
 * Fakes the service's connector endpoints by routing each one on a FakeService to a member that
 * checks the request. The members answer from shared maps of connectors, enrolment codes, pairings
 * and issued tokens, all guarded by one mutex. Enrolment and a confirmed pairing poll register a
 * connector with its device key. Token requests prove that key with a signed three-part assertion
 * and receive a bearer token, and self, unpair and heartbeat then find the connector through that
 * token. Byte-level deviations that do not stop the flow are appended to faults_ for tests to
 * check, while the reply still goes ahead.
 */
#include "support/fake_connector_api.h"

#include <openssl/evp.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "build_config.h"
#include "common/http_client.h"
#include "common/text.h"

namespace velmora::test_support {
namespace {

// The service's own base64url reader, independent of the program's: canonical, unpadded.
std::optional<std::string> b64url_decode(std::string_view text) {
  // A text of length 4k+1 can never come from encoding, since one leftover character carries only
  // six bits, so it is rejected before padding.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string std_text(text);
  // Only the URL alphabet is accepted. '+', '/' and '=' in the input mean standard or padded
  // base64 and fail, while '-' and '_' are mapped to the standard alphabet EVP_DecodeBlock
  // expects.
  for (char& c : std_text) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
    else if (c == '+' || c == '/' || c == '=')
      return std::nullopt;
  }
  // The text is padded to a multiple of four. EVP_DecodeBlock counts padded positions as zero
  // bytes, so the length is cut back by pad: "AQ" becomes "AQ==", decodes to 3 bytes, and keeps 1.
  size_t pad = (4 - std_text.size() % 4) % 4;
  std_text.append(pad, '=');
  std::string out(std_text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(std_text.data()),
                          static_cast<int>(std_text.size()));
  // A negative count means a character outside the alphabet.
  if (n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n) - pad);
  // Canonical: encoding the bytes again gives the same text.
  std::string again(4 * ((out.size() + 2) / 3) + 1, '\0');
  // The buffer holds four characters per started group of three bytes, plus the terminating NUL
  // that EVP_EncodeBlock writes.
  int m = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(again.data()),
                          reinterpret_cast<const unsigned char*>(out.data()),
                          static_cast<int>(out.size()));
  again.resize(static_cast<size_t>(m));
  while (!again.empty() && again.back() == '=') again.pop_back();
  for (char& c : again) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  // Non-zero unused bits in the last character decode to the same bytes, and the round trip
  // catches them. For example, "AR" decodes like "AQ" but encodes again as "AQ", so it is
  // rejected.
  if (again != text) return std::nullopt;
  return out;
}

// Verifies an Ed25519 signature over message with a raw 32-byte public key given as canonical
// base64url. A wrong length, a decoding failure or an OpenSSL failure all yield false.
bool verify_ed25519(const std::string& public_key_text, std::string_view message,
                    const std::string& signature) {
  auto raw = b64url_decode(public_key_text);
  if (!raw || raw->size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(raw->data()), 32),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 takes no separate digest, so the init passes null for it and the one-shot
  // EVP_DigestVerify covers the whole message.
  return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), 64,
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// True only for a JSON string of exactly length characters, each from 0-9 or a-f; uppercase hex
// fails.
bool lower_hex(const Json& v, size_t length) {
  if (!v.is_string()) return false;
  const auto& s = v.get_ref<const std::string&>();
  return s.size() == length && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Formats UTC seconds with a fixed .000 millisecond part; 0 gives 1970-01-01T00:00:00.000Z.
std::string iso_time(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buffer;
}

// Lists the object's keys in its iteration order. Callers compare the whole list against a fixed
// one, so a missing, extra or renamed key fails the check.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

}  // namespace

// Every route captures this, so the ConnectorApi must outlive any request the service dispatches.
// bind turns a member function pointer into the callable the service stores.
ConnectorApi::ConnectorApi(FakeService& service) : service_(service) {
  auto bind = [this](FakeReply (ConnectorApi::*member)(const RecordedRequest&)) {
    return [this, member](const RecordedRequest& r) { return (this->*member)(r); };
  };
  service_.route("POST", "/v1/connector/token", bind(&ConnectorApi::token));
  service_.route("POST", "/v1/connector/enroll", bind(&ConnectorApi::enroll));
  service_.route("POST", "/v1/connector/pairings", bind(&ConnectorApi::start_pairing));
  // The {} segment carries the pairing id, which poll reads back out of request.path.
  service_.route("POST", "/v1/connector/pairings/{}/poll", bind(&ConnectorApi::poll));
  service_.route("GET", "/v1/connector/self", bind(&ConnectorApi::self));
  service_.route("DELETE", "/v1/connector/self", bind(&ConnectorApi::unpair));
  service_.route("POST", "/v1/connector/heartbeat", bind(&ConnectorApi::heartbeat));
}

// Only the connector id and the organisation name vary; the other fields are fixed values that
// tests can compare against.
Json ConnectorApi::identity(const std::string& connector_id, const std::string& organisation) {
  Json id = Json::object();
  id["connectorId"] = connector_id;
  id["organizationId"] = "org-1";
  id["organizationName"] = organisation;
  id["locationId"] = "loc-1";
  id["locationName"] = "Gabinet Centrum";
  id["name"] = "Recepcja";
  id["kind"] = "desktop";
  id["scopes"] = Json::array({"fiscal", "import"});
  return id;
}

// Replaces any connector with the same id and clears its revoked flag. identity must contain
// connectorId, or at() throws.
void ConnectorApi::add_connector(const Json& identity, const std::string& public_key) {
  std::lock_guard lock(mutex_);
  connectors_[identity.at("connectorId").get<std::string>()] = {identity, public_key, false};
}

void ConnectorApi::add_enrollment_code(const std::string& code, const Json& identity) {
  std::lock_guard lock(mutex_);
  codes_[code] = identity;
}

// pairing_order_ is needed because pairings_ sorts ids as text, where "pair-10" comes before
// "pair-2".
std::optional<std::string> ConnectorApi::latest_pairing_code() const {
  std::lock_guard lock(mutex_);
  if (pairing_order_.empty()) return std::nullopt;
  return pairings_.at(pairing_order_.back()).code;
}

// Marks every pairing with this code. Codes repeat whenever counters share a last digit, so
// pairings 3 and 13 would both be confirmed. An unknown code changes nothing.
void ConnectorApi::confirm_pairing(const std::string& code, const Json& identity) {
  std::lock_guard lock(mutex_);
  for (auto& [id, pairing] : pairings_) {
    if (pairing.code == code) pairing.confirmed = identity;
  }
}

// at() throws for an id the service does not know, including one that unpair removed.
void ConnectorApi::revoke(const std::string& connector_id) {
  std::lock_guard lock(mutex_);
  connectors_.at(connector_id).revoked = true;
}

void ConnectorApi::set_expires_in(const Json& value) {
  std::lock_guard lock(mutex_);
  expires_in_ = value;
}

void ConnectorApi::set_server_clock(int64_t unix_seconds_now) {
  std::lock_guard lock(mutex_);
  server_clock_ = unix_seconds_now;
}

std::vector<std::string> ConnectorApi::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

std::vector<Json> ConnectorApi::assertions() const {
  std::lock_guard lock(mutex_);
  return assertions_;
}

std::vector<std::string> ConnectorApi::issued_tokens() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& t : tokens_) out.push_back(t.first);
  return out;
}

std::map<std::string, std::string> ConnectorApi::connector_keys() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::string> out;
  for (const auto& [id, c] : connectors_) out[id] = c.public_key;
  return out;
}

// Appends without locking: every caller already holds mutex_, and locking again here would
// deadlock the non-recursive mutex.
void ConnectorApi::fault(std::string text) { faults_.push_back(std::move(text)); }

// Reduces refuse_bearer to the connector id and drops the refusal reply.
std::optional<std::string> ConnectorApi::authorised(const RecordedRequest& request) const {
  std::string id;
  if (refuse_bearer(request, id)) return std::nullopt;
  return id;
}

// Checks, in order, the "Bearer " prefix, that the token was issued, that its connector still
// exists and that it is not revoked. id is written only on success. The lock is taken inside, so
// callers must not already hold mutex_.
std::optional<FakeReply> ConnectorApi::refuse_bearer(const RecordedRequest& request,
                                                     std::string& id) const {
  std::string header = request.header("authorization");
  if (!header.starts_with("Bearer ")) return FakeReply::error(401, "UNAUTHORIZED", "Brak tokenu.");
  std::lock_guard lock(mutex_);
  auto token = tokens_.find(header.substr(7));
  if (token == tokens_.end()) return FakeReply::error(401, "UNAUTHORIZED", "Zly token.");
  auto connector = connectors_.find(token->second);
  if (connector == connectors_.end()) return FakeReply::error(401, "UNAUTHORIZED", "Nie ma go.");
  if (connector->second.revoked) return FakeReply::error(401, "CONNECTOR_REVOKED", "Wycofany.");
  id = token->second;
  return std::nullopt;
}

// Structural problems in the body or the assertion return the generic invalid reply and add a
// fault. Byte-level deviations in the header and claims only add faults, and the request goes on
// to key lookup, signature and clock checks.
FakeReply ConnectorApi::token(const RecordedRequest& request) {
  auto invalid = FakeReply::error(401, "CONNECTOR_ASSERTION_INVALID", "Zly podpis.");
  Json body = request.json();
  std::lock_guard lock(mutex_);
  // The raw body must equal the compact serialisation, so extra whitespace or another key order
  // counts as wrong even when the JSON is equal.
  if (!body.is_object() || keys_of(body) != std::vector<std::string>{"assertion"} ||
      !body["assertion"].is_string() || request.body != to_compact(body)) {
    fault("token body: " + request.body);
    return invalid;
  }
  const std::string text = body["assertion"].get<std::string>();
  auto dot1 = text.find('.');
  // Searching for the second dot from dot1 + 1, then requiring no third dot, accepts exactly three
  // parts. An empty part still passes here and is left to the later checks.
  auto dot2 = text.find('.', dot1 == std::string::npos ? 0 : dot1 + 1);
  if (dot1 == std::string::npos || dot2 == std::string::npos ||
      text.find('.', dot2 + 1) != std::string::npos) {
    fault("assertion is not three parts: " + text);
    return invalid;
  }
  auto header_text = b64url_decode(std::string_view(text).substr(0, dot1));
  auto claims_text = b64url_decode(std::string_view(text).substr(dot1 + 1, dot2 - dot1 - 1));
  auto signature = b64url_decode(std::string_view(text).substr(dot2 + 1));
  if (!header_text || !claims_text || !signature) {
    fault("assertion part is not canonical unpadded base64url: " + text);
    return invalid;
  }
  auto header = parse_json(*header_text);
  auto claims = parse_json(*claims_text);
  if (!header || !claims || !header->is_object() || !claims->is_object()) {
    fault("assertion parts are not JSON objects");
    return invalid;
  }
  // Recorded before the kid and claims checks, so assertions() also lists assertions that are
  // refused afterwards.
  assertions_.push_back(Json{{"header", *header}, {"claims", *claims}, {"text", text}});
  const Json& kid = (*header)["kid"];
  if (!kid.is_string()) {
    fault("header without kid: " + *header_text);
    return invalid;
  }
  const std::string id = kid.get<std::string>();
  // kid.dump() gives the JSON-quoted id, so expected_header is the exact compact byte string.
  std::string expected_header = R"({"alg":"EdDSA","kid":)" + kid.dump() + R"(,"typ":"JWT"})";
  if (*header_text != expected_header) fault("header bytes: " + *header_text);

  const std::vector<std::string> claim_keys = {"aud", "exp", "fingerprint", "iat",
                                               "iss", "jti", "sub",         "version"};
  const Json& c = *claims;
  // The individual claim checks run only when the key set and the bytes are exact; otherwise this
  // one fault stands for them all.
  if (keys_of(c) != claim_keys || to_compact(c) != *claims_text) {
    fault("claims bytes: " + *claims_text);
  } else {
    if (c["aud"] != fill("{}/connector-token", build::kServiceDomain))
      fault("aud " + c["aud"].dump());
    if (!c["iat"].is_number_integer() || !c["exp"].is_number_integer() ||
        c["exp"].get<int64_t>() - c["iat"].get<int64_t>() != 60) {
      fault("exp is not iat + 60: " + *claims_text);
    }
    if (c["iss"] != kid || c["sub"] != kid) fault("iss and sub must be the connector id");
    if (!lower_hex(c["jti"], 32)) fault("jti " + c["jti"].dump());
    if (!lower_hex(c["fingerprint"], 64)) fault("fingerprint " + c["fingerprint"].dump());
    if (c["version"] != "0.3.0") fault("version " + c["version"].dump());
    // Compares with every earlier assertion but not the last one, which is this assertion, pushed
    // above.
    for (size_t i = 0; i + 1 < assertions_.size(); ++i) {
      if (assertions_[i]["claims"].value("jti", "") == c["jti"]) fault("jti used twice");
    }
  }

  auto connector = connectors_.find(id);
  // An unknown kid is refused without a fault, as happens after unpair removes the connector.
  if (connector == connectors_.end()) return invalid;
  // A withdrawn connector is refused as such whatever key signed for it: after unpairing and
  // pairing again, a request still out for the old connector signs with the new key.
  if (connector->second.revoked) return FakeReply::error(401, "CONNECTOR_REVOKED", "Wycofany.");
  // The signature covers the first two parts exactly as sent, up to but not including the second
  // dot.
  if (!verify_ed25519(connector->second.public_key, std::string_view(text).substr(0, dot2),
                      *signature)) {
    fault("signature does not verify for " + id);
    return invalid;
  }
  // This check is reached only after a valid signature. With the server clock at 1000, iat 1030
  // passes and 1031 is refused. Without set_server_clock there is no skew check.
  if (server_clock_ && c["iat"].is_number_integer() &&
      std::llabs(c["iat"].get<int64_t>() - *server_clock_) > 30) {
    Json skew = {{"code", "CONNECTOR_CLOCK_SKEW"},
                 {"message", "Zegar komputera sie spieszy albo spoznia."},
                 {"details", {{"serverTime", iso_time(*server_clock_)}}}};
    return FakeReply::json(401, skew);
  }
  // Tokens are printable ASCII, as the connector demands of every token.
  std::string access = fill("tok-{}-{}", encode_path_segment(id), ++counter_);
  // counter_ is shared with start_pairing, so token numbers are unique but not consecutive.
  // Entries are never removed, and a token stops working only when its connector is erased or
  // revoked.
  tokens_[access] = id;
  Json reply = {{"accessToken", access}};
  // A null expires_in_ leaves expiresIn out of the reply.
  if (!expires_in_.is_null()) reply["expiresIn"] = expires_in_;
  return FakeReply::json(200, reply);
}

// Only records faults, and the caller carries on whatever is found. A wrong key set ends the
// checks early, because each later check would fault on the same cause.
void ConnectorApi::check_description(const Json& body, bool with_code) {
  std::vector<std::string> keys = {"appVersion", "fingerprint", "machineName", "os", "publicKey"};
  // Enrolment bodies also carry code, which is expected right after appVersion.
  if (with_code) keys.insert(keys.begin() + 1, "code");
  if (!body.is_object() || keys_of(body) != keys) {
    fault("device description keys: " + body.dump());
    return;
  }
  for (const auto& k : keys) {
    if (!body[k].is_string()) fault("device description " + k + " is not a text");
  }
  if (body["appVersion"] != "0.3.0") fault("appVersion " + body["appVersion"].dump());
  if (body["os"] != "linux x86_64") fault("os " + body["os"].dump());
  if (!lower_hex(body["fingerprint"], 64)) fault("fingerprint " + body["fingerprint"].dump());
  // publicKey must be canonical base64url of exactly 32 bytes, the raw key that verify_ed25519
  // later reads.
  auto key = body["publicKey"].is_string() ? b64url_decode(body["publicKey"].get<std::string>())
                                           : std::nullopt;
  if (!key || key->size() != 32) fault("publicKey " + body["publicKey"].dump());
}

// Codes are single use: a successful enrolment erases its code, so a second enrolment with it gets
// 404. Description faults do not block enrolment. The connector is stored with the body's key and
// replaces any earlier connector with that id.
FakeReply ConnectorApi::enroll(const RecordedRequest& request) {
  Json body = request.json();
  std::lock_guard lock(mutex_);
  check_description(body, true);
  if (request.body != to_compact(body)) fault("enrol body is not compact: " + request.body);
  auto code = codes_.find(body.value("code", ""));
  if (code == codes_.end()) {
    return FakeReply::error(404, "CONNECTOR_PAIRING_INVALID", "Nie ma takiego kodu.");
  }
  Json identity = code->second;
  codes_.erase(code);
  connectors_[identity.at("connectorId").get<std::string>()] = {identity,
                                                                body.value("publicKey", ""), false};
  return FakeReply::json(200, identity);
}

// The pairing id, poll secret and code all come from the shared counter_. With counter_ at 12 this
// gives pair-12, secret-12 and VLM-27777-ABCDE.
FakeReply ConnectorApi::start_pairing(const RecordedRequest& request) {
  Json body = request.json();
  std::lock_guard lock(mutex_);
  check_description(body, false);
  ++counter_;
  std::string id = fill("pair-{}", counter_);
  Pairing pairing{fill("secret-{}", counter_),
                  fill("VLM-{}{}{}{}{}-ABCDE", counter_ % 10, 7, 7, 7, 7),
                  body.value("publicKey", ""), std::nullopt};
  pairings_[id] = pairing;
  pairing_order_.push_back(id);
  return FakeReply::json(200, {{"pairingId", id},
                               {"pollSecret", pairing.secret},
                               {"code", pairing.code},
                               {"expiresAt", "2026-12-16T12:10:00Z"}});
}

// The id is the path segment after the pairings prefix, cut at the next slash. A body with the
// wrong keys adds a fault but is still served. Each poll of a confirmed pairing registers the
// connector again with the key sent at start, which clears any revoked flag. The pairing is kept,
// so later polls answer paired again.
FakeReply ConnectorApi::poll(const RecordedRequest& request) {
  Json body = request.json();
  std::string id = request.path.substr(std::string("/v1/connector/pairings/").size());
  id = id.substr(0, id.find('/'));
  std::lock_guard lock(mutex_);
  if (!body.is_object() || keys_of(body) != std::vector<std::string>{"pollSecret"}) {
    fault("poll body: " + request.body);
  }
  auto pairing = pairings_.find(id);
  if (pairing == pairings_.end()) {
    return FakeReply::error(404, "CONNECTOR_PAIRING_INVALID", "Nie ma takiego parowania.");
  }
  if (body.value("pollSecret", "") != pairing->second.secret) {
    return FakeReply::error(403, "FORBIDDEN", "Zly sekret.");
  }
  if (!pairing->second.confirmed) return FakeReply::json(200, {{"status", "pending"}});
  Json identity = *pairing->second.confirmed;
  connectors_[identity.at("connectorId").get<std::string>()] = {identity,
                                                                pairing->second.public_key, false};
  return FakeReply::json(200, {{"status", "paired"}, {"connector", identity}});
}

// refuse_bearer has released its lock before this one is taken.
FakeReply ConnectorApi::self(const RecordedRequest& request) {
  std::string id;
  if (auto refusal = refuse_bearer(request, id)) return *refusal;
  std::lock_guard lock(mutex_);
  return FakeReply::json(200, connectors_.at(id).identity);
}

// Issued tokens stay in tokens_, but bearer calls with them now fail as an unknown connector, and
// token requests for this id get the invalid reply.
FakeReply ConnectorApi::unpair(const RecordedRequest& request) {
  std::string id;
  if (auto refusal = refuse_bearer(request, id)) return *refusal;
  std::lock_guard lock(mutex_);
  connectors_.erase(id);
  return FakeReply::empty(204);
}

// Body faults do not change the 204 reply.
FakeReply ConnectorApi::heartbeat(const RecordedRequest& request) {
  std::string id;
  if (auto refusal = refuse_bearer(request, id)) return *refusal;
  Json body = request.json();
  std::lock_guard lock(mutex_);
  if (!body.is_object() ||
      keys_of(body) != std::vector<std::string>{"appVersion", "machineName", "os"} ||
      request.body != to_compact(body)) {
    fault("heartbeat body: " + request.body);
  }
  return FakeReply::empty(204);
}

}  // namespace velmora::test_support
