# qp_subsystem(NAME DEPS...): one static library per source folder, built
# from every .cpp in it. Public headers are included as "NAME/header.h".
function(qp_subsystem name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# qp_test_suite(NAME DEPS...): one GoogleTest program from every .cpp in
# the current tests folder.
function(qp_test_suite name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Every test file includes the GoogleTest header: parsed once per program
  # instead of once per file (a third of a test file's compile time).
  target_precompile_headers(${name}_tests PRIVATE <gtest/gtest.h> <string> <vector>)
  target_compile_definitions(${name}_tests PRIVATE
    QP_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    QP_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")
endfunction()
