// The log module: one shared logger writing text or JSON records to standard error or to a
// rotating log file, a shared minimum level and attributes carried by every record.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::log {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::log
