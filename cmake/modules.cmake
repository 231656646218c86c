# Helpers that declare one source module (a static library) and one unit-test executable.

# qorm_module(NAME [DEPS lib...]): builds src/NAME/*.cpp into the library qorm_NAME.
function(qorm_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(qorm_${name} STATIC ${sources})
  target_include_directories(qorm_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(qorm_${name} PUBLIC ${ARG_DEPS} Threads::Threads)
endfunction()

# qorm_unit_test(NAME [DEPS lib...]): builds tests/NAME/*.cpp into test_NAME and registers its cases.
function(qorm_unit_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${sources})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
