#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"
#include "extract/connection.h"
#include "extract/ndjson_writer.h"
#include "extract/pass_spec.h"

namespace velmora::extract {

struct PassOptions {
  std::filesystem::path output_dir;
  bool include_photos = false;
  bool include_attachments = false;
  std::optional<std::string> mark;   // only for a pass that takes the suffix
  std::filesystem::path config_dir;  // the program's configuration folder, never copied from
};

struct PassResult {
  uint64_t count = 0;
  std::optional<std::string> mark;  // the greatest change time read in this run
};

// Runs one declared pass: the detail table first, then the (incremental) query, one line per
// row through the writer. The first failing read, query or write ends it with its text.
Result<PassResult> run_pass(Connection& conn, NdjsonWriter& writer, const PassSpec& pass,
                            const PassOptions& options);

// The lookups pass: every dictionary in turn, one LookupLine per row; the number of lines.
Result<uint64_t> extract_lookups(Connection& conn, NdjsonWriter& writer,
                                 std::span<const LookupSpec> lookups);

}  // namespace velmora::extract
