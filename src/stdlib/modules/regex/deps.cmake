# Regular expressions run on RE2: linear-time matching, no backtracking.
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
morvith_prefer_static(RE2)
list(APPEND MORVITH_STDLIB_DEPS PkgConfig::RE2)
