// Compact per-instruction source positions.
#include "bytecode/position_table.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace morvith::bytecode {

namespace {

// Stores one source position per instruction as runs of equal positions, each written as a
// difference from the run before. The builder collects a run until the position changes, writes it
// out, and in Finish joins all runs and the checkpoints behind them into one block. Lookup starts
// at the nearest checkpoint before the index and replays runs from there, so it need not read from
// the beginning. Writer and reader share the byte layout and have to be changed together.
static_assert(std::is_trivially_copyable_v<syntax::FileName> && sizeof(syntax::FileName) == 4);

// The top bit tells the two forms apart: clear means a single byte holding a column step, set
// means a long run with further fields.
constexpr uint8_t kLongRun = 0x80;
constexpr uint8_t kFileChanges = 0x40;
constexpr uint32_t kInlineRunMax = 63;   // run lengths 1..63 fit the first byte; 63 means more
// Four 4-byte integers and the 4-byte file name, whose size is asserted above.
constexpr size_t kCheckpointBytes = 20;  // offset, first index, line, column, file

// Folds the sign into the lowest bit so that small steps either way stay short as varints: 0, -1,
// 1, -2 become 0, 1, 2, 3.
uint64_t ZigZag(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
int64_t UnZigZag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

// Seven bits per byte, lowest first, with the top bit set on all but the last: 300 becomes AC 02.
void PutVarint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

template <class T>
void PutRaw(std::vector<uint8_t>& out, const T& v) {
  uint8_t bytes[sizeof(T)];
  // Copies bytes in the machine's own order, and GetRaw reads them back the same way without
  // needing alignment.
  std::memcpy(bytes, &v, sizeof(T));
  out.insert(out.end(), bytes, bytes + sizeof(T));
}

template <class T>
T GetRaw(const uint8_t* at) {
  T v;
  std::memcpy(&v, at, sizeof(T));
  return v;
}

// Walks the runs of a table from a given run on.
struct RunReader {
  // Nothing here checks for the end, so the caller must stop at the end of the runs, before the
  // checkpoints.
  const uint8_t* at;
  Position pos;  // the position of the last run read (before the first: the starting state)

  // The next run's length; pos becomes its position.
  uint64_t next() {
    const uint8_t head = *at++;
    if ((head & kLongRun) == 0) {
      // The step is stored with 64 added, so a head of 66 moves the column by +2 and leaves line
      // and file alone.
      pos.Column = static_cast<int>(int64_t{pos.Column} + int64_t{head} - 64);
      return 1;
    }
    uint64_t run = (head & kInlineRunMax) + 1;
    // The low bits hold length - 1, and 63 announces a varint with the rest. A run of 100 is
    // stored as 63 and 36, read as 63 + 1 + 36.
    if ((head & kInlineRunMax) == kInlineRunMax) run += varint();
    pos.Line = static_cast<int>(int64_t{pos.Line} + UnZigZag(varint()));
    pos.Column = static_cast<int>(int64_t{pos.Column} + UnZigZag(varint()));
    if (head & kFileChanges) {
      pos.Filename = GetRaw<syntax::FileName>(at);
      at += sizeof(syntax::FileName);
    }
    return run;
  }

  uint64_t varint() {
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      const uint8_t b = *at++;
      v |= uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) return v;
    }
  }
};

// The number is not stored but derived: one for each multiple of kCheckpointEvery from the first
// up to count - 1. It must agree with what writeRun emits, or the end of the runs is misplaced.
size_t CheckpointCount(uint32_t count) {
  return count == 0 ? 0 : (count - 1) / PositionTable::kCheckpointEvery;
}

}  // namespace

PositionTable::PositionTable(std::span<const Position> positions) {
  PositionTableBuilder builder;
  for (const Position& p : positions) builder.push_back(p);
  *this = builder.Finish();
}

PositionTable::PositionTable(const PositionTable& other)
    : size_(other.size_), count_(other.count_) {
  if (size_ > 0) {
    data_ = std::make_unique_for_overwrite<uint8_t[]>(size_);
    std::memcpy(data_.get(), other.data_.get(), size_);
  }
}

PositionTable& PositionTable::operator=(const PositionTable& other) {
  // Copies into a temporary first, so a failed allocation leaves this table unchanged.
  if (this != &other) *this = PositionTable(other);
  return *this;
}

Position PositionTable::operator[](size_t index) const {
  if (index >= count_) return Position{};
  const size_t runBytes = size_ - CheckpointCount(count_) * kCheckpointBytes;
  RunReader reader{data_.get(), Position{}};
  uint64_t start = 0;
  // Indices below the first multiple have no checkpoint and start from the zero position. A
  // checkpoint holds the state before its run, so that run's differences still have to be applied.
  if (const size_t k = index / kCheckpointEvery; k > 0) {
    const uint8_t* cp = data_.get() + runBytes + (k - 1) * kCheckpointBytes;
    reader.at = data_.get() + GetRaw<uint32_t>(cp);
    start = GetRaw<uint32_t>(cp + 4);
    reader.pos.Line = GetRaw<int32_t>(cp + 8);
    reader.pos.Column = GetRaw<int32_t>(cp + 12);
    reader.pos.Filename = GetRaw<syntax::FileName>(cp + 16);
  }
  const uint8_t* end = data_.get() + runBytes;
  while (reader.at < end) {
    // After this, start is the index just past the run. With runs of 3 and 2, index 3 is not below
    // 3 but is below 5, so the second run answers.
    start += reader.next();
    if (index < start) return reader.pos;
  }
  return Position{};
}

SourceMap PositionTable::ToSourceMap() const {
  SourceMap out;
  out.reserve(count_);
  const uint8_t* end = data_.get() + (size_ - CheckpointCount(count_) * kCheckpointBytes);
  RunReader reader{data_.get(), Position{}};
  while (reader.at < end) {
    const uint64_t run = reader.next();
    out.insert(out.end(), run, reader.pos);
  }
  return out;
}

bool PositionTable::operator==(const PositionTable& other) const {
  // Equal lists of positions encode to equal bytes (runs are always as long as they can be).
  return count_ == other.count_ && size_ == other.size_ &&
         (size_ == 0 || std::memcmp(data_.get(), other.data_.get(), size_) == 0);
}

void PositionTableBuilder::push_back(const Position& pos) {
  if (count_ == UINT32_MAX) throw std::length_error("position table too long");
  // Extends the pending run without writing; the count still grows, as it counts positions, not
  // runs.
  if (currentRun_ > 0 && pos == current_) {
    ++currentRun_;
    ++count_;
    return;
  }
  if (currentRun_ > 0) writeRun();
  current_ = pos;
  currentRun_ = 1;
  currentStart_ = count_;
  ++count_;
}

// Writes the pending run as a difference from before_, which must still be the previous run's
// position when the checkpoints are made.
void PositionTableBuilder::writeRun() {
  const uint64_t offset = runs_.size();
  if (offset > UINT32_MAX) throw std::length_error("position table too long");
  // A checkpoint for every multiple of kCheckpointEvery that this run covers.
  const uint64_t end = uint64_t{currentStart_} + currentRun_;
  // Rounds the start up to the next multiple. Index 0 needs no checkpoint, so k begins at 1, and
  // one long run may get several checkpoints that all point to it.
  uint64_t k = (uint64_t{currentStart_} + PositionTable::kCheckpointEvery - 1) /
               PositionTable::kCheckpointEvery;
  if (k == 0) k = 1;
  for (; k * PositionTable::kCheckpointEvery < end; ++k) {
    PutRaw(checkpoints_, static_cast<uint32_t>(offset));
    PutRaw(checkpoints_, currentStart_);
    PutRaw(checkpoints_, static_cast<int32_t>(before_.Line));
    PutRaw(checkpoints_, static_cast<int32_t>(before_.Column));
    PutRaw(checkpoints_, before_.Filename);
  }

  const int64_t line = int64_t{current_.Line} - before_.Line;
  const int64_t column = int64_t{current_.Column} - before_.Column;
  const bool file = current_.Filename != before_.Filename;
  // Columns steps of -64 to 63 become 0 to 127, which keeps the top bit clear; anything else, or a
  // repeated position, takes the long form.
  if (currentRun_ == 1 && line == 0 && !file && column >= -64 && column < 64) {
    runs_.push_back(static_cast<uint8_t>(column + 64));
  } else {
    const uint32_t extra = currentRun_ - 1;
    const uint8_t inline_ = static_cast<uint8_t>(std::min(extra, kInlineRunMax));
    runs_.push_back(static_cast<uint8_t>(kLongRun | (file ? kFileChanges : 0) | inline_));
    if (inline_ == kInlineRunMax) PutVarint(runs_, extra - kInlineRunMax);
    PutVarint(runs_, ZigZag(line));
    PutVarint(runs_, ZigZag(column));
    if (file) PutRaw(runs_, current_.Filename);
  }
  before_ = current_;
}

PositionTable PositionTableBuilder::Finish() {
  // The last run is still pending, as push_back writes a run only when a different position
  // arrives.
  if (currentRun_ > 0) writeRun();
  PositionTable table;
  const size_t total = runs_.size() + checkpoints_.size();
  // The stored size and the checkpoint offsets are 32 bits wide, so a larger block could not be
  // described.
  if (total > UINT32_MAX) throw std::length_error("position table too long");
  table.size_ = static_cast<uint32_t>(total);
  table.count_ = count_;
  if (total > 0) {
    table.data_ = std::make_unique_for_overwrite<uint8_t[]>(total);
    if (!runs_.empty()) std::memcpy(table.data_.get(), runs_.data(), runs_.size());
    if (!checkpoints_.empty())
      std::memcpy(table.data_.get() + runs_.size(), checkpoints_.data(), checkpoints_.size());
  }
  *this = PositionTableBuilder();
  return table;
}

}  // namespace morvith::bytecode
