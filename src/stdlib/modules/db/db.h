// The db module: SQL databases on SQLite through connection pools, with transactions,
// record operations built from maps, and versioned schema migrations.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::db {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::db
