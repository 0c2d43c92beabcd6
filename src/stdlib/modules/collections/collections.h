// The collections module: container constructors and, through per-type method tables, the
// operations of the containers they make.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::collections {

// The module record. The first call builds it and registers every method table; later calls
// return the same record. Call it at start-up (the module registry does) before any script runs.
value::Ref<value::Module> CollectionsModule();

}  // namespace morvith::stdlib::collections
