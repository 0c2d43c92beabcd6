// Repeated printed-form comparison against one value, printing that value at most once.
#pragma once

#include <optional>
#include <string>

#include "value/value.h"

namespace morvith::value {

class InspectMatcher {
 public:
  explicit InspectMatcher(const Value& needle) : needle_(needle) {}

  bool operator()(const Value& v) {
    if (v.tag() == needle_.tag() && (!v.isObject() || (v.isString() && needle_.isString())))
      return InspectEqual(v, needle_);
    if (!text_) text_ = needle_.Inspect();
    scratch_.clear();
    v.InspectTo(scratch_);
    return scratch_ == *text_;
  }

 private:
  const Value& needle_;
  std::optional<std::string> text_;
  std::string scratch_;
};

}  // namespace morvith::value
