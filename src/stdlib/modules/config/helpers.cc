// The module's failure form and value inference.
#include "stdlib/modules/config/helpers.h"

#include "base/strconv.h"

namespace morvith::stdlib::modules::config {

// Gives the module one failure tuple, one way to create maps, and one rule for typing plain text.
Value ConfigFail(std::string message) { return FailWith(value::MakeError(std::move(message))); }

value::Ref<value::Map> NewMap() { return value::MakeRef<value::Map>(); }

Value InferValueType(std::string_view text) {
  if (text == "true") return Value::Boolean(true);
  if (text == "false") return Value::Boolean(false);
  // Integer goes before float, or "42" would become a Float. "4.5" fails here and becomes a Float;
  // text neither parser accepts stays a String.
  if (auto i = base::ParseInt(text, 10, 64)) return Value::Integer(*i);
  if (auto f = base::ParseFloat(text, 64)) return Value::Float(*f);
  return value::MakeString(text);
}

}  // namespace morvith::stdlib::modules::config
