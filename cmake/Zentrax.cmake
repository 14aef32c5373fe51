# The layers, lowest first; folders in one entry are peers. A library sees
# the headers of the folders below its layer and of its own folder only, and
# links only libraries below it, so an include or a call that points up the
# order fails the build instead of growing quietly. The application shell
# (app/ and app/controller/) is the top and sees everything.
set(ZX_LAYERS "platform" "foundation" "config,crypto,emv" "transaction" "hostmsg,links" "processing" "server")

# The layer of a folder, or -1 for one above every layer.
function(zentrax_layer_of folder out)
  set(level 0)
  foreach(layer IN LISTS ZX_LAYERS)
    string(REPLACE "," ";" members "${layer}")
    if(folder IN_LIST members)
      set(${out} ${level} PARENT_SCOPE)
      return()
    endif()
    math(EXPR level "${level} + 1")
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()

# The include folder of a layered library: links to the folders it may see,
# so "folder/Header.h" resolves only for those.
function(zentrax_layer_includes name out)
  zentrax_layer_of(${name} mine)
  set(dir ${PROJECT_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  set(level 0)
  foreach(layer IN LISTS ZX_LAYERS)
    string(REPLACE "," ";" members "${layer}")
    foreach(folder IN LISTS members)
      if(level LESS mine OR folder STREQUAL name)
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${dir}/${folder} SYMBOLIC)
      endif()
    endforeach()
    math(EXPR level "${level} + 1")
  endforeach()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# One static library per folder. Sources are picked up by glob so that a
# folder grows by adding files, never by editing the build of another folder.
function(zentrax_library name)
  cmake_parse_arguments(Z "" "" "DEPS" ${ARGN})
  zentrax_layer_of(${name} mine)
  if(mine EQUAL -1)
    set(includes ${PROJECT_SOURCE_DIR})
  else()
    zentrax_layer_includes(${name} includes)
    foreach(dep IN LISTS Z_DEPS)
      if(dep MATCHES "^zx_(.*)$")
        zentrax_layer_of(${CMAKE_MATCH_1} theirs)
        if(theirs EQUAL -1 OR NOT theirs LESS mine)
          message(FATAL_ERROR "zx_${name} may not depend on ${dep}: it is not in a layer below ${name}")
        endif()
      endif()
    endforeach()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(zx_${name} STATIC ${srcs})
    target_include_directories(zx_${name} PUBLIC ${includes})
    target_link_libraries(zx_${name} PUBLIC ${Z_DEPS} Threads::Threads)
  else()
    add_library(zx_${name} INTERFACE)
    target_include_directories(zx_${name} INTERFACE ${includes})
    target_link_libraries(zx_${name} INTERFACE ${Z_DEPS} Threads::Threads)
  endif()
endfunction()

# tests/<folder>/*_test.cpp become one test binary per folder; every test
# case is its own ctest entry. Extra PROPERTIES apply to every case of the
# folder. FIXED_PORTS is a GoogleTest filter of the cases that bind the fixed
# lane and host ports (9000, 6661). Where the machine lets the tests make a
# network namespace (root), each of those runs in one of its own, where the
# ports are always free, so they run side by side with everything else;
# elsewhere only those take the ports' lock, so they run one after another
# and the rest in parallel. FIXED_PORTS "*" puts every case of the folder
# under it.
# These cases also give the zentrax program they run a short stop grace (the
# quiet wait after the last lane went), so each stop does not cost 5 s.
# SERIAL is a filter of cases, outside FIXED_PORTS, that compare timings
# taken one after the other in the run: they run alone, so that no other
# test's load falls on one of the timings and not the other.
set(ZENTRAX_TEST_SESSION_GRACE_MS 200)
include(GoogleTest)

# How a test that serves on the fixed ports is run: the command to put before
# it (ZENTRAX_FIXED_PORTS_LAUNCHER) and its ctest properties
# (ZENTRAX_FIXED_PORTS_PROPERTIES). The loopback interface of a new namespace
# is down, so the launcher brings it up; whether both work is tried here once.
if(ZENTRAX_BUILD_TESTS)
  set(own_network ${PROJECT_SOURCE_DIR}/tests/own-network.sh)
  execute_process(COMMAND sh ${own_network} true RESULT_VARIABLE own_network_works OUTPUT_QUIET ERROR_QUIET)
  if(own_network_works EQUAL 0)
    set(ZENTRAX_FIXED_PORTS_LAUNCHER sh ${own_network})
    set(ZENTRAX_FIXED_PORTS_PROPERTIES "")
    message(STATUS "Fixed-port tests: each in a network namespace of its own, side by side")
  else()
    set(ZENTRAX_FIXED_PORTS_LAUNCHER "")
    set(ZENTRAX_FIXED_PORTS_PROPERTIES RESOURCE_LOCK zentrax_server_ports)
    message(STATUS "Fixed-port tests: one after another (no network namespace can be made here)")
  endif()
endif()

function(zentrax_tests folder)
  cmake_parse_arguments(Z "" "FIXED_PORTS;SERIAL" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${folder} ${srcs})
  target_link_libraries(test_${folder} PRIVATE ${Z_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${folder} PRIVATE
    ZX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(Z_FIXED_PORTS)
    # gtest_discover_tests puts the target's launcher before the cases it
    # registers as it is called: these cases only get it.
    set_property(TARGET test_${folder} PROPERTY CROSSCOMPILING_EMULATOR ${ZENTRAX_FIXED_PORTS_LAUNCHER})
    gtest_discover_tests(test_${folder}
      DISCOVERY_MODE PRE_TEST
      TEST_PREFIX "${folder}."
      TEST_FILTER "${Z_FIXED_PORTS}"
      PROPERTIES TIMEOUT 120 ${ZENTRAX_FIXED_PORTS_PROPERTIES} ${Z_PROPERTIES}
        ENVIRONMENT_MODIFICATION "ZENTRAX_SESSION_GRACE_MS=set:${ZENTRAX_TEST_SESSION_GRACE_MS}")
    set_property(TARGET test_${folder} PROPERTY CROSSCOMPILING_EMULATOR)
  endif()
  if(Z_SERIAL)
    gtest_discover_tests(test_${folder}
      DISCOVERY_MODE PRE_TEST
      TEST_PREFIX "${folder}."
      TEST_FILTER "${Z_SERIAL}"
      PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE ${Z_PROPERTIES})
  endif()
  if(NOT Z_FIXED_PORTS STREQUAL "*")
    set(filter "")
    if(Z_FIXED_PORTS AND Z_SERIAL)
      set(filter TEST_FILTER "-${Z_FIXED_PORTS}:${Z_SERIAL}")
    elseif(Z_FIXED_PORTS)
      set(filter TEST_FILTER "-${Z_FIXED_PORTS}")
    elseif(Z_SERIAL)
      set(filter TEST_FILTER "-${Z_SERIAL}")
    endif()
    gtest_discover_tests(test_${folder}
      DISCOVERY_MODE PRE_TEST
      TEST_PREFIX "${folder}."
      ${filter}
      PROPERTIES TIMEOUT 120 ${Z_PROPERTIES})
  endif()
endfunction()
