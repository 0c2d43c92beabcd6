// The per-element report of a set's bulk operations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/value.h"

namespace morvith::value::containers {

struct BulkResult final : public RefCounted {
  int64_t SuccessCount = 0;
  int64_t FailureCount = 0;
  std::vector<std::string> Errors;  // one message per failed element, in input order
  Ref<Array> SuccessItems = MakeRef<Array>();
  Ref<Array> FailureItems = MakeRef<Array>();

  void Succeed(const Value& item);
  void Fail(const Value& item, std::string message);

  // "{success: %d, failures: %d, errors: [m1 m2]}"
  void InspectTo(std::string& out) const;
};

}  // namespace morvith::value::containers
