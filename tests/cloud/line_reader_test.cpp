#include "cloud/line_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <string_view>

#include "support/temp_dir.h"

namespace velmora::cloud {
namespace {

// The file's lines as the reader must give them: split at "\n", a "\r" before it dropped, no
// line after a final "\n"; a last line without "\n" keeps every byte.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (end != std::string::npos && line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// Lines that end, or whose "\r\n" is cut, exactly where one 8 KiB read ends and the next starts.
TEST(LineReader, LinesAcrossReadBoundariesComeWhole) {
  constexpr std::size_t kBuffer = LineReader::kBufferSize;
  auto fill = [](std::size_t n) { return std::string(n, 'x'); };
  // Appending in place: GCC 12 warns wrongly about chains of operator+ on such strings.
  auto cat = [](std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto part : parts) out.append(part);
    return out;
  };
  const std::string cases[] = {
      cat({fill(kBuffer - 1), "\n", "next\n"}),        // "\n" is the last byte of a read
      cat({fill(kBuffer), "\n", "next\n"}),            // "\n" is the first byte of the next
      cat({fill(kBuffer - 2), "\r\n", "crlf\r\n"}),    // "\r\n" ends the read
      cat({fill(kBuffer - 1), "\r\n", "split crlf"}),  // "\r" ends it, "\n" starts the next
      cat({fill(kBuffer - 1), "\n\n\n", fill(3 * kBuffer), "\nlast without end"}),
      cat({"\n\n", fill(100), "\r\n\r\n"}),
      cat({"zażółć\n", fill(kBuffer - 12), "ą\n"}),  // a letter cut in two by the read
      // A last "\r" without "\n" is the line's own byte; dropping it changed the chunk's size.
      "a\r\nlast\r", "\r",
      cat({fill(kBuffer - 1), "\r"}),  // the "\r" ends the first read and the file
      cat({fill(kBuffer), "\r"}),      // the "\r" alone in the second read
  };
  test_support::TempDir dir;
  for (const auto& text : cases) {
    std::ofstream(dir.path() / "f", std::ios::binary | std::ios::trunc) << text;
    auto reader = LineReader::open(dir.path() / "f");
    ASSERT_TRUE(reader.ok()) << reader.error();
    std::vector<std::string> got;
    for (;;) {
      auto line = reader->next();
      ASSERT_TRUE(line.ok()) << line.error();
      if (!*line) break;
      got.emplace_back(**line);
    }
    EXPECT_EQ(got, split(text)) << text.size();
  }
}

}  // namespace
}  // namespace velmora::cloud
