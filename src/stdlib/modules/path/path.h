// The path module: lexical operations on slash-separated paths, absolute and relative paths,
// search-path lists, and shell-style matching of names and directory trees.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::path {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::path
