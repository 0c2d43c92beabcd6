# Build helpers: libraries and test binaries are made from the files in their folders,
# so adding a source file needs no edit here.

# morvith_library(<name> DIRS <dir>... [DEPS <target>...] [EXCLUDE <file>...])
# Sources are the .cc files of each DIR (recursively for src/stdlib/modules).
function(morvith_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS;EXCLUDE" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    if(dir MATCHES "modules$")
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cc)
    else()
      file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cc)
    endif()
    list(APPEND sources ${found})
  endforeach()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${ex})
  endforeach()
  set(deps "")
  foreach(dep IN LISTS ARG_DEPS)
    if(TARGET morvith_${dep})
      list(APPEND deps morvith_${dep})
    else()
      list(APPEND deps ${dep})
    endif()
  endforeach()
  if(sources)
    add_library(morvith_${name} STATIC ${sources})
    target_include_directories(morvith_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(morvith_${name} PUBLIC ${deps})
  else()
    add_library(morvith_${name} INTERFACE)
    target_include_directories(morvith_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(morvith_${name} INTERFACE ${deps})
  endif()
endfunction()

# morvith_unit_tests(<lib>): one GoogleTest binary from tests/unit/<lib>/*_test.cc.
function(morvith_unit_tests lib)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/${lib}/*_test.cc)
  if(NOT sources)
    return()
  endif()
  add_executable(${lib}_test ${sources})
  target_link_libraries(${lib}_test PRIVATE morvith_${lib} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${lib}_test PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${lib}_test PRIVATE
    MORVITH_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/unit/${lib}/data")
  # The tests are listed when ctest starts; an instrumented binary on a busy machine can take
  # longer than the default five seconds to list them, which would stop the run before any test.
  gtest_discover_tests(${lib}_test
    TEST_PREFIX "${lib}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "NO_COLOR=1;TZ=UTC")
  # The whole binary in one process, in five shuffled orders (fixed seeds, so a failure can be
  # run again): a test must not depend on what the tests before it left behind.
  add_test(NAME unit-shuffled.${lib}
           COMMAND ${lib}_test --gtest_shuffle --gtest_repeat=5 --gtest_random_seed=44
                   --gtest_brief=1)
  set_tests_properties(unit-shuffled.${lib} PROPERTIES ENVIRONMENT "NO_COLOR=1;TZ=UTC")
endfunction()

# morvith_prefer_static(<prefix>): links a package found with pkg_check_modules(<prefix> ...
# IMPORTED_TARGET) from the static archive its -dev package ships, plus what that archive needs
# (pkg-config --static), so the program has one shared library fewer to load at every start.
# Sanitizer builds, and packages that ship no archive, keep the shared library.
function(morvith_prefer_static prefix)
  if(MORVITH_SANITIZE OR NOT TARGET PkgConfig::${prefix})
    return()
  endif()
  set(libs "")
  foreach(lib IN LISTS ${prefix}_LIBRARIES)
    find_library(MORVITH_ARCHIVE_${lib} NAMES lib${lib}.a
                 HINTS ${${prefix}_STATIC_LIBRARY_DIRS} ${${prefix}_LIBRARY_DIRS})
    if(NOT MORVITH_ARCHIVE_${lib})
      return()
    endif()
    list(APPEND libs ${MORVITH_ARCHIVE_${lib}})
  endforeach()
  # What the archive needs: the C library's parts stay shared, others come as archives too.
  foreach(lib IN LISTS ${prefix}_STATIC_LIBRARIES)
    if(lib IN_LIST ${prefix}_LIBRARIES)
      continue()
    endif()
    if(NOT lib MATCHES "^(m|dl|pthread|rt|c)$")
      find_library(MORVITH_ARCHIVE_${lib} NAMES lib${lib}.a
                   HINTS ${${prefix}_STATIC_LIBRARY_DIRS} ${${prefix}_LIBRARY_DIRS})
    endif()
    if(MORVITH_ARCHIVE_${lib})
      list(APPEND libs ${MORVITH_ARCHIVE_${lib}})
    else()
      list(APPEND libs ${lib})
    endif()
  endforeach()
  set_target_properties(PkgConfig::${prefix} PROPERTIES INTERFACE_LINK_LIBRARIES "${libs}")
endfunction()
