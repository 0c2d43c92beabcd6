#include "vm/objects.h"

#include <cstring>

namespace morvith::vm {

void Closure::InspectTo(std::string& out) const {
  out += "<closure ";
  out += function->name;
  out += '>';
}

value::Value EmptySlot() noexcept {
  // A tag byte no value uses, with a zero payload: copies and destruction treat it as inline.
  value::Value v;
  unsigned char tag = 0xEE;
  std::memcpy(static_cast<void*>(&v), &tag, 1);
  return v;
}

}  // namespace morvith::vm
