// The per-element report of a set's bulk operations.
#include "value/containers/bulk_result.h"

namespace morvith::value::containers {

// Keeps each element's outcome in step: a count, the item itself and, for a failure, a message, so
// count and list lengths agree while changes go through Succeed and Fail.
void BulkResult::Succeed(const Value& item) {
  ++SuccessCount;
  SuccessItems->Elements().push_back(item);
}

void BulkResult::Fail(const Value& item, std::string message) {
  ++FailureCount;
  FailureItems->Elements().push_back(item);
  Errors.push_back(std::move(message));
}

void BulkResult::InspectTo(std::string& out) const {
  out += "{success: ";
  out += std::to_string(SuccessCount);
  out += ", failures: ";
  out += std::to_string(FailureCount);
  out += ", errors: [";
  for (size_t i = 0; i < Errors.size(); ++i) {
    if (i) out += ' ';
    out += Errors[i];
  }
  out += "]}";
}

}  // namespace morvith::value::containers
