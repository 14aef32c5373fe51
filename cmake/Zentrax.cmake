# One static library per folder. Sources are picked up by glob so that a
# folder grows by adding files, never by editing the build of another folder.
function(zentrax_library name)
  cmake_parse_arguments(Z "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(zx_${name} STATIC ${srcs})
    target_include_directories(zx_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(zx_${name} PUBLIC ${Z_DEPS} Threads::Threads)
  else()
    add_library(zx_${name} INTERFACE)
    target_include_directories(zx_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(zx_${name} INTERFACE ${Z_DEPS} Threads::Threads)
  endif()
endfunction()

# tests/<folder>/*_test.cpp become one test binary per folder; every test
# case is its own ctest entry. Extra PROPERTIES (for example a RESOURCE_LOCK
# on the host port) apply to every case of the folder.
include(GoogleTest)
function(zentrax_tests folder)
  cmake_parse_arguments(Z "" "" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${folder} ${srcs})
  target_link_libraries(test_${folder} PRIVATE ${Z_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${folder} PRIVATE
    ZX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(test_${folder}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${folder}."
    PROPERTIES TIMEOUT 120 ${Z_PROPERTIES})
endfunction()
