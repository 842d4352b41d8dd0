/*
 * Stores receipts as tab-separated lines in an append-only file and reads them back. record opens
 * the file afresh for each entry under the mutex, appends one line and fsyncs it before returning,
 * so another process reading the file sees it. entries re-reads and parses the whole file on each
 * call, and count and last are built on it.
 */
#include "support/print_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "common/unique_fd.h"

namespace velmora::test_support {
namespace {

// Splits on every tab and keeps empty pieces: "a\t\tb" gives "a", "", "b", and a line without a
// tab gives itself as the only piece.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    pieces.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return pieces;
    start = tab + 1;
  }
}

}  // namespace

PrintJournal::PrintJournal(std::filesystem::path file) : file_(std::move(file)) {
  std::ofstream touch(file_, std::ios::app);
  if (!touch) throw std::runtime_error("cannot open the print journal " + file_.string());
}

void PrintJournal::record(const Entry& entry) {
  std::string line = entry.number + "\t" + std::to_string(entry.total);
  for (const auto& name : entry.lines) line += "\t" + name;
  line += "\n";
  std::lock_guard lock(mutex_);
  // O_APPEND puts each write at the current end of the file, even when another process has
  // appended meanwhile.
  UniqueFd fd(::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd || ::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
      ::fsync(fd.get()) != 0) {
    throw std::system_error(errno, std::generic_category(), "print journal " + file_.string());
  }
}

std::vector<PrintJournal::Entry> PrintJournal::entries() const {
  std::lock_guard lock(mutex_);
  std::ifstream in(file_);
  std::vector<Entry> entries;
  std::string line;
  while (std::getline(in, line)) {
    auto pieces = split_tabs(line);
    int64_t total = 0;
    // With fewer than two pieces the parse still gets a valid range, the whole line; that line is
    // skipped right after anyway.
    const std::string& text = pieces.size() < 2 ? line : pieces[1];
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), total);
    // A line cut short by a crash of the simulator was never answered: it is no receipt.
    if (pieces.size() < 2 || error != std::errc{} || end != text.data() + text.size()) continue;
    Entry entry{pieces[0], total, {}};
    // Pieces after the total are the line names: "7\t1200" gives an entry with none.
    entry.lines.assign(pieces.begin() + 2, pieces.end());
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<PrintJournal::Entry> PrintJournal::last() const {
  auto all = entries();
  if (all.empty()) return std::nullopt;
  return all.back();
}

}  // namespace velmora::test_support
