// The encoding module: binary-to-text codecs, fixed-width and LEB128 integers, HTML and XML
// escaping, XML trees, CSV, txtar archives and character-set conversion.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::encoding {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::encoding
