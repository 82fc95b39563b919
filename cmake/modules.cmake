include(GoogleTest)
option(KT_TEST_PER_CASE "Register each GoogleTest case as a CTest test of its own" ON)

# kt_module(NAME [DEPS target...] [PKG pkg-config-module...])
# A library target `kt_NAME` from every .cpp/.c in the calling folder; `src/` is the include root,
# so code includes "common/channel.hpp", "audio/devices.hpp" and so on.
function(kt_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;PKG;SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(APPEND sources ${ARG_SOURCES})
  if(sources)
    add_library(kt_${name} STATIC ${sources})
    target_include_directories(kt_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(kt_${name} PUBLIC ${ARG_DEPS} Threads::Threads)
    set(scope PUBLIC)
  else()
    add_library(kt_${name} INTERFACE)
    target_include_directories(kt_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(kt_${name} INTERFACE ${ARG_DEPS} Threads::Threads)
    set(scope INTERFACE)
  endif()
  foreach(pkg ${ARG_PKG})
    string(MAKE_C_IDENTIFIER ${pkg} var)
    pkg_check_modules(${var} REQUIRED IMPORTED_TARGET ${pkg})
    target_link_libraries(kt_${name} ${scope} PkgConfig::${var})
  endforeach()
endfunction()

# kt_test_code(TARGET): compiles TARGET as test code, for build speed: the Asio-heavy test files
# dominate the build, and line tables are enough to read a failing test's stack.
function(kt_test_code target)
  target_compile_options(${target} PRIVATE -O1 -g1)
endfunction()

# kt_unity(TARGET): builds TARGET's sources a batch at a time, each batch one unit. Test files
# cost mostly the headers and templates they share (Asio, GoogleTest, JSON), which a batch
# compiles once. Only for folders whose files have no file-local names in common. In a batch
# each file is an included one, so GCC takes its file-local types for a header's.
function(kt_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# kt_test(NAME [UNITY] [DEPS target...] [LAUNCHER command...] [LABELS label...])
# One GoogleTest executable `test_NAME` from every .cpp in the calling folder. Without a LAUNCHER
# each of its cases is a CTest test ("NAME.Suite.Case"); with one, LAUNCHER wraps a single run of
# all cases, for tests that need a private service (a session bus, a keyring, a sound server, a
# display). Either way its tests are labelled NAME (and LABELS), so `ctest -L NAME` runs them.
# UNITY builds its files in batches (kt_unity).
function(kt_test name)
  cmake_parse_arguments(ARG "UNITY" "" "DEPS;LAUNCHER;LABELS;SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(APPEND sources ${ARG_SOURCES})
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  # A test includes the headers beside it by their bare name and shared ones from tests/support.
  target_include_directories(test_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} kt_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  kt_test_code(test_${name})
  if(ARG_UNITY)
    kt_unity(test_${name})
  endif()
  target_compile_definitions(test_${name} PRIVATE
    KT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KT_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(labels ${name} ${ARG_LABELS})
  if(ARG_LAUNCHER OR NOT KT_TEST_PER_CASE)
    # One process per launcher run: the private service is started once for all cases.
    add_test(NAME ${name} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:test_${name}>)
    set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS "${labels}")
    return()
  endif()
  # Every case is a CTest test of its own, named "NAME.Suite.Case", so `ctest -R` picks one.
  # The cases are listed when ctest runs, so a build never runs a test binary.
  gtest_discover_tests(test_${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 300 LABELS "${labels}")
endfunction()
