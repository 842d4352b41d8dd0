#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test_support {

// Every receipt a printer simulator ever printed, kept in a file so that the count outlives the
// program that printed and the simulator itself: one line per receipt (number, total in grosze,
// then the line names, separated by tabs), written and flushed to disk before the printer
// answers the closing. Simulators that keep one continue its numbering after a restart.
class PrintJournal {
 public:
  struct Entry {
    std::string number;  // as the printer reports it; empty where the protocol has none
    int64_t total = 0;
    std::vector<std::string> lines;
    bool operator==(const Entry&) const = default;
  };

  // Opens (creating when missing) the journal in `file`.
  explicit PrintJournal(std::filesystem::path file);

  void record(const Entry& entry);
  // Everything recorded so far, by any program, read from the file.
  std::vector<Entry> entries() const;
  size_t count() const { return entries().size(); }
  std::optional<Entry> last() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  mutable std::mutex mutex_;
};

}  // namespace velmora::test_support
