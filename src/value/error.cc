// Error (stops the run when returned bare) and ErrorValue (an ordinary value).
#include "value/value.h"

namespace morvith::value {

void Error::InspectTo(std::string& out) const {
  out += "ERROR: ";
  out += message_;
}

void ErrorValue::InspectTo(std::string& out) const { out += message_; }

Value MakeError(std::string message) { return Value(MakeRef<Error>(std::move(message))); }

Value MakeErrorValue(std::string message) { return Value(MakeRef<ErrorValue>(std::move(message))); }

}  // namespace morvith::value
