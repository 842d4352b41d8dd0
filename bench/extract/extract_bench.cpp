// Reads the customers of a legacy database file through the embedded engine, either through the
// customers pass into an NDJSON file or as a bare fetch loop (the floor: no mapping, no output).
//   extract_bench pass  <database> <output folder>
//   extract_bench fetch <database>
//   extract_bench sql            prints the pass's query
// Prints the number of rows.
#include <cstdio>
#include <cstring>
#include <string>

#include "extract/legacy_db.h"
#include "extract/pass_engine.h"
#include "extract/pass_sql.h"
#include "extract/passes.h"

using namespace velmora::extract;

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "sql") == 0) {
    std::printf("%s\n", pass_sql(kCustomersPass, false).c_str());
    return 0;
  }
  if (argc < 3 || (std::strcmp(argv[1], "pass") == 0 && argc < 4)) {
    std::fprintf(stderr, "usage: extract_bench pass|fetch <database> [<output folder>]\n");
    return 2;
  }
  ConnConfig conn{"libfbclient.so.2", "", 0, argv[2], "SYSDBA", "masterkey"};
  auto db = connect_database(conn, conn.db_path);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().c_str());
    return 1;
  }
  uint64_t rows = 0;
  if (std::strcmp(argv[1], "pass") == 0) {
    auto writer = NdjsonWriter::open(argv[3], "customers.ndjson");
    if (!writer) {
      std::fprintf(stderr, "%s\n", writer.error().c_str());
      return 1;
    }
    PassOptions options;
    options.output_dir = argv[3];
    auto result = run_pass(**db, **writer, kCustomersPass, options);
    if (!result || !(*writer)->flush()) {
      std::fprintf(stderr, "%s\n", result ? "flush failed" : result.error().c_str());
      return 1;
    }
    rows = result->count;
  } else {
    auto cursor = (*db)->query(pass_sql(kCustomersPass, false));
    if (!cursor) {
      std::fprintf(stderr, "%s\n", cursor.error().c_str());
      return 1;
    }
    for (;;) {
      auto more = cursor->next();
      if (!more) {
        std::fprintf(stderr, "%s\n", more.error().c_str());
        return 1;
      }
      if (!*more) break;
      ++rows;
    }
  }
  std::printf("%llu\n", static_cast<unsigned long long>(rows));
  return 0;
}
