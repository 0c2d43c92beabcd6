# Time zones come from the system's zone database through cctz, which ships no pkg-config file.
find_library(MORVITH_CCTZ_LIBRARY cctz REQUIRED)
find_path(MORVITH_CCTZ_INCLUDE_DIR cctz/time_zone.h REQUIRED)
if(NOT TARGET Morvith::cctz)
  add_library(Morvith::cctz UNKNOWN IMPORTED)
  set_target_properties(Morvith::cctz PROPERTIES
    IMPORTED_LOCATION ${MORVITH_CCTZ_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${MORVITH_CCTZ_INCLUDE_DIR})
endif()
list(APPEND MORVITH_STDLIB_DEPS Morvith::cctz)
