# YAML through libyaml's event parser; TOML through toml++.
pkg_check_modules(MORVITH_YAML REQUIRED IMPORTED_TARGET yaml-0.1)
morvith_prefer_static(MORVITH_YAML)
# toml++ is header-only here (Morvith::tomlplusplus, defined in the top CMakeLists.txt).
list(APPEND MORVITH_STDLIB_DEPS PkgConfig::MORVITH_YAML Morvith::tomlplusplus)
