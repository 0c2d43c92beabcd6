// StringBuilder: a byte buffer that only grows; its methods live in the strings module.
#pragma once

#include <string>

#include "value/value.h"

namespace morvith::value {

class StringBuilder final : public Object {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kStringBuilder;
  StringBuilder() : Object(kKind) {}

  std::string& Builder() noexcept { return buffer_; }
  const std::string& Builder() const noexcept { return buffer_; }

  std::string_view Type() const override { return "STRING_BUILDER"; }
  void InspectTo(std::string& out) const override {
    out += "[StringBuilder len=";
    out += std::to_string(buffer_.size());
    out += ']';
  }

 private:
  std::string buffer_;
};

}  // namespace morvith::value
