// The config module: YAML, TOML, XML and CSV configuration files and texts turned into maps,
// dotted-path getters, an environment overlay and map merging.
#pragma once

#include "value/value.h"

namespace morvith::stdlib::modules::config {

value::Ref<value::Module> Module();

}  // namespace morvith::stdlib::modules::config
