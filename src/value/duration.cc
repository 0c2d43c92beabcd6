// Duration printing and conversion to seconds.
#include "value/duration.h"

namespace morvith::value {

namespace {

// Converts an amount with a unit word to seconds and prints it in short form, such as [duration
// 5m]. The product is formed in uint64_t because signed overflow is undefined.
int64_t wrappingMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

}  // namespace

int64_t Duration::ToSeconds() const noexcept {
  if (unit_ == "days") return wrappingMul(value_, 86400);
  if (unit_ == "hours") return wrappingMul(value_, 3600);
  if (unit_ == "minutes") return wrappingMul(value_, 60);
  return value_;
}

void Duration::InspectTo(std::string& out) const {
  out += "[duration ";
  out += std::to_string(value_);
  if (unit_ == "days") {
    out += 'd';
  } else if (unit_ == "hours") {
    out += 'h';
  } else if (unit_ == "minutes") {
    out += 'm';
  } else if (unit_ == "seconds") {
    out += 's';
  } else {
    // Other units are printed whole: 3 "weeks" gives [duration 3weeks], though ToSeconds returns
    // 3.
    out += unit_;
  }
  out += ']';
}

}  // namespace morvith::value
