/*
 * Appends a closure's printed form to out, keeping earlier text.
 */
#include "vm/objects.h"

namespace morvith::vm {

void Closure::InspectTo(std::string& out) const {
  out += "<closure ";
  out += function->name;
  out += '>';
}

}  // namespace morvith::vm
