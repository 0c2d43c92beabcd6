// StringBuilder: a byte buffer that only grows; its methods live in the strings module.
#pragma once

#include <string>
#include <string_view>

#include "value/concurrency.h"
#include "value/value.h"

namespace morvith::value {

// Scripts are asked to serialise their use of one builder across tasks, but a race must never
// corrupt memory: once tasks run, every access holds the builder's lock, as with the containers.
class StringBuilder final : public Object {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kStringBuilder;
  StringBuilder() : Object(kKind) {}

  void Append(std::string_view bytes) {
    WriteAccess access(*this);
    buffer_.append(bytes);
  }
  // Everything appended so far, as a new String.
  Value Text() const {
    ReadAccess access(*this);
    return MakeString(buffer_);
  }
  size_t Size() const {
    ReadAccess access(*this);
    return buffer_.size();
  }

  std::string_view Type() const override { return "STRING_BUILDER"; }
  void InspectTo(std::string& out) const override {
    out += "[StringBuilder len=";
    out += std::to_string(Size());
    out += ']';
  }

  SpinSharedMutex& accessLock() const noexcept { return access_; }

 private:
  std::string buffer_;
  mutable SpinSharedMutex access_;
};

}  // namespace morvith::value
