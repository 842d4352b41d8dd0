/*
 * Talks to the update host over HTTP using curl. Updater::create checks the manifest address once.
 * check() fetches and parses the manifest and keeps only a release newer than the running build.
 * download() streams the package into memory, reporting each chunk, and then verifies its
 * signature against the configured key. Each request builds its own client from the options, and
 * failures come back as texts.
 */
#include "update/updater.h"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <string_view>

#include "common/http_client.h"
#include "common/text.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/semver.h"

namespace velmora::update {
namespace {

struct Reason {
  long status;
  const char* phrase;
};
// The standard reason phrases (IANA's status code registry).
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Only 2xx counts as success; check() handles 204 before this test.
bool success(long status) { return status >= 200 && status <= 299; }

Result<HttpClient> client_for(const UpdaterOptions& options) {
  HttpClientOptions client;
  client.timeout = options.timeout;
  client.trusted_roots_pem = options.trusted_roots_pem;
  client.https_only = !options.allow_http;
  auto built = HttpClient::create(std::move(client));
  // A client that cannot be built becomes a failure text, and the request is never sent.
  if (!built) return fail(fill("Nie mogę otworzyć klienta HTTP: {}", built.error()));
  return built;
}

}  // namespace

std::string status_with_reason(long status) {
  // Linear scan of the table; a code it lacks, such as 299, comes back as its bare number "299".
  for (const auto& r : kReasons) {
    if (r.status == status) return fill("{} {}", status, r.phrase);
  }
  return std::to_string(status);
}

Result<void> check_update_address(const std::string& url, bool allow_http) {
  // The CURLU handle is freed by curl_url_cleanup on every return. A null from curl_url is
  // reported as an invalid address.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return fail(fill("nieprawidłowy adres {}", url));
  }
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return fail(fill("nieprawidłowy adres {}", url));
  }
  // The scheme text is copied first, then handed back with curl_free, as curl requires for strings
  // it allocates.
  std::string word = scheme;
  curl_free(scheme);
  if (word != "https" && !(allow_http && word == "http")) {
    return fail(fill("adres {} nie zaczyna się od https://", url));
  }
  return {};
}

Result<Updater> Updater::create(UpdaterConfig config, std::string endpoint,
                                UpdaterOptions options) {
  VV_TRY(check_update_address(endpoint, options.allow_http));
  return Updater(std::move(config), std::move(endpoint), std::move(options));
}

Result<std::optional<Release>> Updater::check() const {
  auto client = VV_TRY(client_for(options_));
  HttpRequest request{.url = endpoint_, .max_body_bytes = kMaxManifestBytes};
  request.header("Accept", "application/json");
  auto reply = client.send(request);
  if (!reply) return fail(fill("Nie mogę pobrać opisu aktualizacji: {}", reply.error()));
  // 204 means there is nothing to offer, not an error.
  if (reply->status == 204) return std::optional<Release>();
  if (!success(reply->status)) {
    return fail(fill("Serwer aktualizacji odpowiedział {}.", status_with_reason(reply->status)));
  }
  auto release = VV_TRY(parse_manifest(reply->body, options_.allow_http));
  auto offered = parse_semver(release.version);
  auto running = parse_semver(build::kVersion);
  // An offered version equal to or older than the running one, or either version unreadable,
  // yields no release rather than a failure.
  if (!offered || !running || compare_semver(*offered, *running) <= 0) {
    return std::optional<Release>();
  }
  return std::optional<Release>(std::move(release));
}

Result<std::string> Updater::download(const Release& release, const ChunkCallback& on_chunk) const {
  auto client = VV_TRY(client_for(options_));
  std::string package;
  std::optional<uint64_t> total;
  HttpDownload sink;
  sink.max_bytes = options_.max_package_bytes;
  sink.on_start = [&](std::optional<uint64_t> announced) {
    total = announced;
    // Memory is reserved only for an announced size within the package limit, so a large announced
    // length alone cannot force a large reservation.
    if (announced && *announced <= options_.max_package_bytes) package.reserve(*announced);
  };
  // The callback sees each chunk before it is appended; returning true keeps the transfer going.
  sink.on_data = [&](std::string_view chunk) {
    if (on_chunk) on_chunk(chunk.size(), total);
    package.append(chunk);
    return true;
  };
  HttpRequest request{.url = release.url};
  request.header("Accept", "application/octet-stream");
  auto reply = VV_TRY(client.download(request, sink));
  // The status is checked only after the body has arrived, so the body of a failing answer is
  // discarded here.
  if (!success(reply.status)) {
    return fail(fill("Download request failed with status: {}", status_with_reason(reply.status)));
  }
  // The package is returned only after verify_package accepts it against the key, the signature
  // and the release version.
  VV_TRY(verify_package(config_.key, package, release.signature, release.version,
                        config_.require_signed_version));
  return package;
}

}  // namespace velmora::update
