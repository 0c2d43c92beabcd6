// Duration: an amount with a unit word ("days", "hours", "minutes", "seconds" or any other).
#pragma once

#include <string>

#include "value/value.h"

namespace morvith::value {

class Duration final : public Object {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kDuration;
  Duration(int64_t value, std::string unit)
      : Object(kKind), value_(value), unit_(std::move(unit)) {}

  int64_t Amount() const noexcept { return value_; }
  const std::string& Unit() const noexcept { return unit_; }
  // Whole seconds; units other than days, hours and minutes count as seconds. Wraps on overflow.
  int64_t ToSeconds() const noexcept;

  std::string_view Type() const override { return "DURATION"; }
  void InspectTo(std::string& out) const override;

 private:
  int64_t value_;
  std::string unit_;
};

}  // namespace morvith::value
