/*
 * Runs a producer thread that turns the lines of one bundle file into chunk request bodies and
 * hands them through a bounded queue to the sender's next(). run() writes each non-blank line
 * through SortedJsonWriter into the current body, closes the chunk at the record or byte cap, and
 * finishes with an End piece or a Failed one. put() blocks while kAhead pieces are waiting. The
 * destructor sets stopping_, so a blocked put() returns false and run() returns.
 */
#include "cloud/chunk_stream.h"

#include <exception>

#include "common/json.h"
#include "common/sorted_json_writer.h"
#include "common/text.h"

namespace velmora::cloud {

ChunkStream::ChunkStream(LineReader reader, std::string file_name, std::string entity,
                         int64_t accepted)
    : reader_(std::move(reader)),
      file_name_(std::move(file_name)),
      entity_(std::move(entity)),
      accepted_(accepted),
      thread_([this] { run(); }) {}

ChunkStream::~ChunkStream() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

ChunkPiece ChunkStream::next() {
  std::unique_lock lock(mutex_);
  // Taking a piece frees room, which wakes a put() that is waiting for ready_ to drop below
  // kAhead.
  changed_.wait(lock, [&] { return !ready_.empty(); });
  ChunkPiece piece = std::move(ready_.front());
  ready_.pop_front();
  lock.unlock();
  changed_.notify_all();
  return piece;
}

bool ChunkStream::put(ChunkPiece piece) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || ready_.size() < kAhead; });
  if (stopping_) return false;
  ready_.push_back(std::move(piece));
  lock.unlock();
  changed_.notify_all();
  return true;
}

void ChunkStream::run() {
  // Each body begins {"entity":<name as a JSON string>,"records":[ and close_chunk appends
  // ],"seq":N}.
  const std::string head = "{\"entity\":" + to_compact(Json(entity_)) + ",\"records\":[";
  SortedJsonWriter writer;
  ChunkPiece piece;
  std::size_t body_size = head.size();
  auto start_chunk = [&](int64_t seq) {
    piece.seq = seq;
    // body_size is the length of the last sent body, used to reserve about that much for the next
    // one.
    piece.body.reserve(body_size + 64);
    piece.body = head;
  };
  // Hands the chunk on (without its body when an earlier run sent it); false once stopped.
  auto close_chunk = [&](bool by_cap) {
    piece.kind = ChunkPiece::Kind::Chunk;
    piece.by_cap = by_cap;
    // Skipped chunks are still cut at the same points and numbered, so their sequence numbers
    // match the earlier run's.
    if (piece.seq < accepted_) {
      piece.body.clear();
    } else {
      piece.body += "],\"seq\":" + std::to_string(piece.seq) + '}';
      body_size = piece.body.size();
    }
    return put(std::exchange(piece, ChunkPiece{}));
  };
  try {
    start_chunk(0);
    int64_t bytes = 0;
    for (;;) {
      auto line = reader_.next();
      if (!line) {
        piece.kind = ChunkPiece::Kind::Failed;
        piece.failure = fill("Blad odczytu {}: {}", file_name_, line.error());
        put(std::move(piece));
        return;
      }
      if (!*line) break;
      std::string_view text = **line;
      if (trim(text).empty()) continue;
      std::size_t before = piece.body.size();
      if (piece.records > 0) piece.body += ',';
      if (auto written = writer.append(text, piece.body); written) {
        ++piece.records;
      } else {
        // An unreadable line is removed again, together with the comma before it, and only its
        // error travels with the piece.
        piece.body.resize(before);
        piece.errors.push_back(fill("{}: nieczytelna linia ({})", file_name_, written.error()));
      }
      bool full = piece.records >= kChunkRecords;
      if (!full) {
        // The byte cap counts the raw line plus its line end, including lines that failed to
        // parse.
        bytes += static_cast<int64_t>(text.size()) + 1;
        full = bytes >= kChunkBytes;
      }
      if (full) {
        const int64_t seq = piece.seq;
        if (!close_chunk(/*by_cap=*/true)) return;
        start_chunk(seq + 1);
        bytes = 0;
      }
    }
    if (piece.records > 0 && !close_chunk(/*by_cap=*/false)) return;
    piece.kind = ChunkPiece::Kind::End;
    piece.body.clear();
    put(std::move(piece));
  } catch (const std::exception& e) {
    // Out of memory, most likely: the upload ends with a text instead of the program.
    ChunkPiece failed;
    failed.kind = ChunkPiece::Kind::Failed;
    failed.failure = fill("Blad odczytu {}: {}", file_name_, e.what());
    put(std::move(failed));
  }
}

}  // namespace velmora::cloud
