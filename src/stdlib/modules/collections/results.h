// Small result helpers shared by the container tables.
#pragma once

#include <string>

#include "stdlib/library.h"

namespace morvith::stdlib::collections {

inline Value IntegerResult(int64_t n) { return Value::Integer(n); }
inline Value BooleanResult(bool b) { return Value::Boolean(b); }
// A new String with an engine's printed form.
template <class E>
Value PrintedForm(const E& engine) {
  std::string out;
  engine.InspectTo(out);
  return value::MakeString(out);
}

}  // namespace morvith::stdlib::collections
