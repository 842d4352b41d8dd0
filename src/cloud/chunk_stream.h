#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cloud/line_reader.h"

// Cutting one bundle file into the chunk requests of an upload, ahead of the sending: a thread
// of its own reads, checks and re-writes the next chunk while the service takes the current
// one, so the two costs overlap instead of adding up.
namespace velmora::cloud {

// A chunk closes at 200 records, or at the line that brings its bytes (each line plus one for
// its end) to 1,200,000.
inline constexpr std::size_t kChunkRecords = 200;
inline constexpr int64_t kChunkBytes = 1'200'000;

// What the file gives next, in file order.
struct ChunkPiece {
  enum class Kind { Chunk, End, Failed };
  Kind kind = Kind::End;
  // "{}: nieczytelna linia ({})" for each line before this piece that was not JSON.
  std::vector<std::string> errors;
  // Chunk: its number in the file, the whole request body, how many records it holds, and
  // whether a cap closed it (else the end of the file did).
  int64_t seq = 0;
  std::string body;
  std::size_t records = 0;
  bool by_cap = false;
  // Failed: "Blad odczytu {}: {}"; nothing follows it.
  std::string failure;
};

class ChunkStream {
 public:
  // Starts reading `reader`, the bundle file `file_name` of `entity`; chunks whose seq is below
  // `accepted` were sent by an earlier run and carry no body.
  ChunkStream(LineReader reader, std::string file_name, std::string entity, int64_t accepted);
  // Stops the reading (the pieces not taken are dropped) and waits for its thread.
  ~ChunkStream();
  ChunkStream(const ChunkStream&) = delete;
  ChunkStream& operator=(const ChunkStream&) = delete;

  // The next piece, waiting for it; after End or Failed there is nothing more to take.
  ChunkPiece next();

 private:
  // Pieces read but not taken: one being sent and this many ready keep both sides busy.
  static constexpr std::size_t kAhead = 2;

  void run();
  // False when the stream was stopped while the piece waited for room.
  bool put(ChunkPiece piece);

  LineReader reader_;
  std::string file_name_;
  std::string entity_;
  int64_t accepted_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ChunkPiece> ready_;
  bool stopping_ = false;
  std::thread thread_;  // last: started once everything it reads is in place
};

}  // namespace velmora::cloud
