// The source positions of one instruction list in compact form. Compiled code is kept for the
// whole run while its positions are read only when something is reported (a runtime error), so
// they are stored as small deltas rather than a 12-byte position per instruction.
//
// Encoding: consecutive instructions at the same position form one run; each run is written as
// its difference from the run before it (the first from line 0, column 0, no file):
//   0ccccccc            one instruction on the same line and file, column + (c - 64)
//   1fnnnnnn [n'] L C [F]
//                       a run of nnnnnn + 1 instructions (nnnnnn = 63: 63 + 1 + varint n'),
//                       line + zigzag varint L, column + zigzag varint C, and when f is set the
//                       4-byte file name F
// Most runs take one to three bytes. A checkpoint every kCheckpointEvery instructions (the run
// holding that instruction: its byte offset, its first index and the position before it) bounds
// the decoding a look-up does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "bytecode/instruction.h"

namespace morvith::bytecode {

class PositionTable {
 public:
  static constexpr uint32_t kCheckpointEvery = 1024;

  PositionTable() = default;
  // The table of exactly these positions, entry i for instruction i.
  explicit PositionTable(std::span<const Position> positions);
  PositionTable(const PositionTable& other);
  PositionTable& operator=(const PositionTable& other);
  PositionTable(PositionTable&& other) noexcept = default;
  PositionTable& operator=(PositionTable&& other) noexcept = default;

  // Number of instructions described.
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The position of instruction index (index < size()).
  Position operator[](size_t index) const;
  // Every entry, in order.
  SourceMap ToSourceMap() const;
  // Bytes held besides the table object itself.
  size_t ByteSize() const { return size_; }
  void clear() { *this = PositionTable(); }

  bool operator==(const PositionTable& other) const;

 private:
  friend class PositionTableBuilder;

  std::unique_ptr<uint8_t[]> data_;  // runs, then the checkpoints
  uint32_t size_ = 0;                // bytes in data_
  uint32_t count_ = 0;
};

// Makes a PositionTable one instruction at a time, without a full list of positions.
class PositionTableBuilder {
 public:
  void push_back(const Position& pos);
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The table of everything added; the builder is empty afterwards.
  PositionTable Finish();

 private:
  void writeRun();

  std::vector<uint8_t> runs_;
  std::vector<uint8_t> checkpoints_;
  Position before_;   // the position of the last run written
  Position current_;  // the run not yet written
  uint32_t currentRun_ = 0;
  uint32_t currentStart_ = 0;
  uint32_t count_ = 0;
};

}  // namespace morvith::bytecode
