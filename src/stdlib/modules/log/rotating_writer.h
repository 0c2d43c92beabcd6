// An appending log file that is moved aside under a time-stamped name when the next record would
// take it past a size limit. Rotated copies may be gzip-compressed in the background; old copies
// are removed by age and by count. Every record reaches one file whole, or not at all: a write
// the disk cuts short is taken back, so the file never ends in half a record.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace morvith::stdlib::modules::log {

// Where records go.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // One whole record; gives the failure's text ("write app.log: no space left on device"), or ""
  // when the record was written. A logger never stops the script.
  virtual std::string Write(std::string_view record) = 0;
};

class RotatingWriter final : public RecordSink {
 public:
  // Opens (creating the directory and the file as needed) or gives the file system's error.
  // maxSize <= 0: never rotate; maxBackups <= 0: no count limit; maxAgeDays <= 0: no age limit.
  static std::expected<std::shared_ptr<RotatingWriter>, std::string> Open(
      std::string filename, int64_t maxSize, int64_t maxBackups, int64_t maxAgeDays, bool compress);
  ~RotatingWriter() override;

  // The first failure of a writer is also reported once on standard error.
  std::string Write(std::string_view record) override;

  // Blocks until every compression started so far (by any writer) has finished.
  static void WaitForCompressions();

 private:
  RotatingWriter(std::string filename, int64_t maxSize, int64_t maxBackups, int64_t maxAgeDays,
                 bool compress);
  // Each gives the file system's error text, or empty on success.
  std::string openNew();
  std::string rotate();
  void cleanup();
  std::string append(std::string_view record);

  std::mutex mu_;  // held for a whole Write, rotation included
  int fd_ = -1;
  const std::string filename_;
  const int64_t maxSize_;
  const int64_t maxBackups_;
  const int64_t maxAgeDays_;
  const bool compress_;
  int64_t size_ = 0;
  bool reported_ = false;  // the first failure went to standard error
};

}  // namespace morvith::stdlib::modules::log
