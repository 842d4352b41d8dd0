// Bundle upload against a loopback service, beside curl posting the same chunk bodies.
//   upload_bench gen DIR N                  a bundle of N customer records
//   upload_bench serve PORT_FILE [SAVE_DIR] the loopback service; SAVE_DIR keeps every chunk body
//   upload_bench upload CONFIG DIR URL      one upload of DIR as a paired connector of URL
// The service reads every request whole and parses each chunk as JSON, as a service must before
// it can store the records; tokens and packages are answered without checks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "../support/bench_app.h"
#include "cloud/device_key.h"
#include "cloud/stored.h"
#include "cloud/upload.h"
#include "common/files.h"
#include "common/text.h"

namespace {

using namespace velmora;

using bench::BenchApp;

// Customer records shaped as the extraction writes them: declared member order, sorted data.
int generate(const std::filesystem::path& dir, long n) {
  // Makes the folder and any missing parents, so the bundle can go into a path that does not exist
  // yet.
  std::filesystem::create_directories(dir);
  std::string manifest =
      R"({"counts":{"customers":)" + std::to_string(n) +
      R"(},"extracted_at":"2026-12-16T10:00:00Z","high_water_marks":{"customers":"2026-12-01 08:00:00"},)"
      R"("mode":"full","schema_version":"0.1","source_db_charset":"WIN1250","source_system":"ostrevo"})";
  // The manifest's customer count is the N asked for, so the count matches the lines that follow.
  if (!write_file(dir / "manifest.json", manifest)) return 1;
  std::ofstream out(dir / "customers.ndjson", std::ios::binary | std::ios::trunc);
  std::string line;
  // Worked values for i = 1: source_id "1", changed at minute 11 and second 11, postal code
  // "00-101", street number 1, discount 1, phone2 "58 1", vip true. Minutes run 10 to 59 and
  // seconds 10 to 58, so the timestamp always has two digits in each field. The escaped quotes and
  // backslash make the JSON writer and parser handle escapes.
  for (long i = 1; i <= n; ++i) {
    line = fill(
        R"({"entity":"customer","source_system":"ostrevo","source_id":"{}","source_changed_at":)"
        R"("2020-01-01T00:{}:{}","is_deleted":false,"data":{"address":{"city":"Gdańsk",)"
        R"("country":null,"county":"kartuski","municipality":"Gmina Żukowo","postal_code":"00-{}",)"
        R"("province":"pomorskie","street":"ul. Świętokrzyska {}"},"blocked":false,"discount":{},)"
        R"("email":"klient{}@poczta.pl","first_name":"Śl{}","kind":"person","last_name":)"
        R"("Zażółć \"gęślą\" jaźń {}","nip":null,"notes":"Łódź\\Kraków {}","pesel":"8888{}",)"
        R"("phone":"600 {}","phone2":"58 {}","regon":null,"vip":{}}})",
        i, 10 + i % 50, 10 + i % 49, 100 + i % 900, i % 300, i, i, i, i, i, i, i, i % 50,
        i % 2 ? "true" : "false");
    line += '\n';
    // Each record is one line ending in a newline. The stream's state is checked only once, after
    // the loop.
    out << line;
  }
  return out.good() ? 0 : 1;
}

// Appends reads to `buf` until it holds at least `want` bytes. A read may also take bytes of the
// next request, and those stay in `buf`. Returns false on end of stream or a read error.
bool read_exact(int fd, std::string& buf, size_t want) {
  char tmp[65536];
  while (buf.size() < want) {
    ssize_t n = ::read(fd, tmp, sizeof tmp);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
  }
  return true;
}

void serve_connection(int fd, const std::string& save_dir, int& saved) {
  std::string buf;
  char tmp[65536];
  for (;;) {
    size_t head_end;
    // Reads until the blank line that ends the headers. The search starts over on the whole
    // buffer, because a pipelined request may already be waiting there.
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::read(fd, tmp, sizeof tmp);
      if (n <= 0) return;
      buf.append(tmp, static_cast<size_t>(n));
    }
    // Header names are lowercased so they match whatever case the client sends. The leading CRLF
    // in the search stops a match inside the request line, and 17 is the length of
    // "\r\ncontent-length:". With no Content-Length header the body is taken as empty.
    std::string head = ascii_lower(buf.substr(0, head_end));
    size_t length = 0;
    if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
      length = std::stoul(head.substr(at + 17));
    }
    // A client that sends this header waits for the interim reply before it sends the body.
    // Without the reply, read_exact would wait for a body that has not been sent yet.
    if (head.find("\r\nexpect: 100-continue") != std::string::npos) {
      ::write(fd, "HTTP/1.1 100 Continue\r\n\r\n", 25);
    }
    if (!read_exact(fd, buf, head_end + 4 + length)) return;
    std::string_view body(buf.data() + head_end + 4, length);
    std::string reply;
    // The trailing space matches the end of the path in the request line, just before the protocol
    // name.
    if (head.find("/chunks ") != std::string::npos) {
      // Parsing with exceptions off gives a discarded value on malformed JSON. That value is not
      // an object, so the reply reports 0 records.
      auto chunk = nlohmann::json::parse(body, nullptr, false);
      size_t records = chunk.is_object() ? chunk["records"].size() : 0;
      reply = fill(R"({"created":{},"updated":0,"skipped":0,"errors":[]})", records);
      if (!save_dir.empty()) {
        // Names start at 100000 so that saved chunks sort in arrival order. The counter is passed
        // by reference and so keeps counting across connections.
        std::ofstream(std::filesystem::path(save_dir) / fill("chunk-{}.json", 100000 + saved++),
                      std::ios::binary)
            << body;
      }
    } else if (head.find("/token ") != std::string::npos) {
      reply = R"({"accessToken":"bench-token","expiresIn":3600})";
    } else if (head.find("/complete ") != std::string::npos) {
      reply = "{}";
    } else {
      reply = R"({"id":"bench-package"})";
    }
    std::string response =
        fill("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
             reply.size(), reply);
    if (!write_all(fd, response)) return;
    // Only the request just answered is dropped. Bytes after it are kept as the start of the next
    // request.
    buf.erase(0, head_end + 4 + length);
  }
}

int serve(const std::string& port_file, const std::string& save_dir) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port is left at zero, so the kernel picks a free loopback port. getsockname then reads it
  // back, and it is written to the file for the clients to find.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
  ::listen(listener, 64);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  if (!write_file(port_file, std::to_string(ntohs(addr.sin_port)))) return 1;
  int saved = 0;
  for (;;) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    serve_connection(fd, save_dir, saved);  // one client at a time, as both clients are
    ::close(fd);
  }
}

int upload(const std::filesystem::path& config, const std::filesystem::path& dir,
           const std::string& url) {
  // The configuration folder holds the device key and the stored pairing. Writing the URL,
  // connector id and public key makes upload_package treat this folder as paired with the loopback
  // service.
  BenchApp app(config);
  auto key = cloud::load_or_create_device_key(app);
  if (!key) return 1;
  cloud::Stored stored;
  stored.api_url = url;
  stored.connector_id = "bench";
  stored.public_key = key->public_key_text();
  if (!cloud::save_stored(app, stored)) return 1;
  // Removed so that no upload.json left by an earlier run is present when the timed upload starts.
  std::filesystem::remove(dir / "upload.json");
  // The clock covers only upload_package, not the key and pairing setup above.
  auto start = std::chrono::steady_clock::now();
  auto report = cloud::upload_package(app, dir);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().c_str());
    return 1;
  }
  std::printf("%.3f s, %ld records\n", seconds,
              static_cast<long>(report->sent.count("customer") ? report->sent.at("customer") : 0));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "gen" && argc == 4) return generate(argv[2], std::atol(argv[3]));
  if (mode == "serve" && (argc == 3 || argc == 4)) return serve(argv[2], argc == 4 ? argv[3] : "");
  if (mode == "upload" && argc == 5) return upload(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: upload_bench gen DIR N | serve PORT_FILE [SAVE_DIR] | "
               "upload CONFIG DIR URL\n");
  return 2;
}
