# YAML through libyaml's event parser; TOML through toml++.
pkg_check_modules(MORVITH_YAML REQUIRED IMPORTED_TARGET yaml-0.1)
morvith_prefer_static(MORVITH_YAML)
pkg_check_modules(MORVITH_TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
list(APPEND MORVITH_STDLIB_DEPS PkgConfig::MORVITH_YAML PkgConfig::MORVITH_TOMLPP)
