// Helpers shared by the container engines.
#include "value/containers/common.h"

namespace morvith::value::containers {

Value CapacityError(int64_t n, int64_t max) {
  return MakeError("capacity " + std::to_string(n) + " exceeds the maximum of " +
                   std::to_string(max));
}

void InspectSequence(const void* owner, std::span<const Value> values, std::string& out, char open,
                     char close) {
  // The guard keys on identity alone; engines are not Objects but their addresses are unique.
  InspectGuard guard(reinterpret_cast<const Object*>(owner));
  if (guard.cyclic()) {
    out += open;
    out += "...";
    out += close;
    return;
  }
  AppendJoined(values, out, open, close);
}

void AppendJoined(std::span<const Value> values, std::string& out, char open, char close) {
  out += open;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    values[i].InspectTo(out);
  }
  out += close;
}

}  // namespace morvith::value::containers
