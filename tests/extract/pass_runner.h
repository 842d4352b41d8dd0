/*
 * Gives tests one Firebird database built from an SQL script, an open connection to it and a
 * temporary output folder. It runs extraction passes, or the lookup export, into pass.ndjson in
 * that folder. Tests reuse one runner across runs and compare file() after each, relying on every
 * run leaving only its own lines.
 */
#pragma once

#include <memory>
#include <string>

#include "bundle_support.h"
#include "extract/passes.h"
#include "support/temp_dir.h"

namespace velmora::extract::test_support {

// Runs passes on one database into one folder, as the run would.
class PassRunner {
 public:
  // db_ is declared before conn_, so the database exists before the connection opens its path.
  explicit PassRunner(const std::string& script) : db_(script), conn_(open_embedded(db_.path())) {}

  Result<PassResult> run(const PassSpec& pass, PassOptions options = {}) {
    // output_dir is always set to the temporary folder, so assets land beside pass.ndjson whatever
    // the caller passed.
    options.output_dir = out_.path();
    auto writer = NdjsonWriter::open(out_.path(), "pass.ndjson");
    // If the output file cannot be opened, the writer's error is returned and no pass runs.
    if (!writer) return std::move(writer).take_error();
    return run_pass(*conn_, **writer, pass, options);
  }
  Result<uint64_t> lookups() {
    auto writer = NdjsonWriter::open(out_.path(), "pass.ndjson");
    return extract_lookups(*conn_, **writer, lookup_specs());
  }
  std::string file() const {
    return velmora::test_support::read_fixture(out_.path() / "pass.ndjson");
  }
  const std::filesystem::path& out() const { return out_.path(); }

 private:
  FirebirdDatabase db_;
  std::unique_ptr<Connection> conn_;
  velmora::test_support::TempDir out_;
};

}  // namespace velmora::extract::test_support
