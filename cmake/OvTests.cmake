# Every tests/*_test.cpp beside a library becomes its own test program, run by ctest inside the
# sandbox launcher (private mount and network namespaces), so tests never see the machine's
# /home, /dev/shm, /mnt or network and may run in parallel. The build tree (with its lib folder)
# and the source tree stay reachable inside, so plain ctest works wherever the checkout lies.
set(OV_SANDBOX ${CMAKE_SOURCE_DIR}/scripts/sandbox CACHE INTERNAL "")

# A test that drives a tmux server, a pseudo-terminal or a MariaDB server of its own needs more
# than its one slot while it waits for them: it takes one of the "peers" that scripts/test offers
# ctest, one a core, so on a small machine no more of them run at once than there are cores and
# none starves the peer it is waiting for. (Counted as two processors instead, ctest would start
# them only once every lighter test had run, all of them at the end.)
# Those, the fuzz tests (which run for a fixed time) and the racing tests (rounds of writers) are
# also the longest: a higher cost makes ctest start them first where it has no times of them yet
# (scripts/test gives a fresh build those of tests/ctest-costs.txt), so the run does not end
# waiting on one of them started last.
function(ov_test_weight test source)
  file(STRINGS ${source} _heavy REGEX "tests/support/(tmux|pty)\\.h|mariadb_server\\.h")
  if(_heavy)
    set_tests_properties(${test} PROPERTIES RESOURCE_GROUPS "peers:1" COST 20)
  endif()
  file(STRINGS ${source} _long REGEX "tests/support/(fuzz|together)\\.h")
  if(_long)
    set_tests_properties(${test} PROPERTIES COST 20)
  endif()
endfunction()

# Test code (test programs, their helpers, the kit's translated programs) is compiled without
# optimisation or debug tables, and in the sanitized build with AddressSanitizer only: the code
# under test (the libraries) keeps its own optimised build with both sanitizers, while test code is
# most of what CI compiles from nothing, and the undefined-behaviour checks alone add a quarter to
# a test file's compile. Inline code from the headers that tests call is still checked for memory
# faults there, and fully in the libraries.
function(ov_test_code target)
  target_compile_options(${target} PRIVATE -O0 -g0)
  if(OVRIN_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "EXECUTABLE")
    set_property(GLOBAL APPEND PROPERTY OV_TEST_PROGRAMS ${target})
  endif()
endfunction()

# Half of a test file's compile is parsing GoogleTest and the standard headers it pulls in, the
# same for every test program: they are parsed once, into a precompiled header that every test
# program takes. GCC takes a precompiled header only where the language dialect and the
# position-independence flags match those it was made with (-Winvalid-pch turns a mismatch into an
# error in the -Werror build, never a silent slow path), so there is one for the strict and one
# for the GNU dialect, each made by a small program compiled as test programs are. Called once
# every target is defined, as a program's dialect may be set after its tests are added.
function(ov_precompile_test_headers)
  get_property(_programs GLOBAL PROPERTY OV_TEST_PROGRAMS)
  foreach(_t IN LISTS _programs)
    get_target_property(_libs ${_t} LINK_LIBRARIES)
    if(NOT "GTest::gtest" IN_LIST _libs)
      continue()
    endif()
    get_target_property(_ext ${_t} CXX_EXTENSIONS)
    if(_ext)
      set(_donor ovtestheaders_gnu)
    else()
      set(_donor ovtestheaders)
    endif()
    if(NOT TARGET ${_donor})
      add_executable(${_donor} ${CMAKE_SOURCE_DIR}/tests/support/headers.cpp)
      ov_test_code(${_donor})
      target_link_libraries(${_donor} PRIVATE GTest::gtest GTest::gtest_main)
      set_target_properties(${_donor} PROPERTIES CXX_EXTENSIONS ${_ext})
      target_precompile_headers(${_donor} PRIVATE <algorithm> <atomic> <chrono> <cstdio> <cstdlib>
                                <cstring> <functional> <map> <random> <set> <thread> <gtest/gtest.h>)
    endif()
    target_precompile_headers(${_t} REUSE_FROM ${_donor})
  endforeach()
endfunction()

# Test programs whose cases together run long (rounds of racing writers, lock time-outs waited
# out, a terminal program driven through every dialogue) are run as several ctest entries, each
# taking every n-th case (GoogleTest's sharding) in a sandbox of its own: on two busy cores no one
# entry then comes near the time-out, and the entries spread over the cores on a quiet machine.
# Keyed by folder prefix and file name, for both twins of a library.
# A load that makes a test ten or more times slower than on a quiet machine is no rarity: an entry
# should take no more than about 12 s there.
set(OV_TEST_SHARDS_ovql_racing_test 8)
set(OV_TEST_SHARDS_ovql_writers_test 2)
set(OV_TEST_SHARDS_ovql_drop_test 2)
set(OV_TEST_SHARDS_demo_orders_test 6)
set(OV_TEST_SHARDS_utils_printdrain_printdrain_test 6)
set(OV_TEST_SHARDS_basic_debug_test 6)
set(OV_TEST_SHARDS_platform_isam_dcheck_dcheck_test 8)
set(OV_TEST_SHARDS_basic_coninput_test 4)
set(OV_TEST_SHARDS_basic_chain_test 4)
set(OV_TEST_SHARDS_basic_traps_test 4)
set(OV_TEST_SHARDS_exec_blocks_test 6)
set(OV_TEST_SHARDS_utils_rowmend_rowmend_test 3)
set(OV_TEST_SHARDS_utils_fieldplan_fieldplan_test 5)
set(OV_TEST_SHARDS_exec_screen_test 3)
set(OV_TEST_SHARDS_basic_choice_test 3)
set(OV_TEST_SHARDS_wman_window_test 3)
set(OV_TEST_SHARDS_basic_debugprint_test 3)
set(OV_TEST_SHARDS_basic_start_test 3)
set(OV_TEST_SHARDS_utils_keyaudit_check_test 5)
set(OV_TEST_SHARDS_basic_windows_test 3)
set(OV_TEST_SHARDS_exec_functions_test 6)
set(OV_TEST_SHARDS_wman_keys_test 3)
set(OV_TEST_SHARDS_basic_channels_test 3)
set(OV_TEST_SHARDS_core_console_test 3)
set(OV_TEST_SHARDS_wman_frame_test 3)
set(OV_TEST_SHARDS_basic_isam_test 2)
set(OV_TEST_SHARDS_wman_panelhub_test 2)
set(OV_TEST_SHARDS_dataclient_wire_test 2)
set(OV_TEST_SHARDS_wman_edit_test 2)
set(OV_TEST_SHARDS_basic_trap_test 2)
set(OV_TEST_SHARDS_printshim_barcode_test 4)
set(OV_TEST_SHARDS_basic_control_test 2)
set(OV_TEST_SHARDS_exec_input_test 2)
set(OV_TEST_SHARDS_basic_common_test 5)
set(OV_TEST_SHARDS_utils_include_options_test 2)
set(OV_TEST_SHARDS_basic_records_test 2)
set(OV_TEST_SHARDS_utils_keyaudit_repair_test 5)
set(OV_TEST_SHARDS_wman_codes_test 2)
set(OV_TEST_SHARDS_ovql_delcascade_test 4)
set(OV_TEST_SHARDS_ovql_keychange_test 3)
set(OV_TEST_SHARDS_ovql_heldrecord_test 2)

# SUFFIX names a second build of the same tests (the _bcd and _ieee twins of one library).
# SOURCES are helpers every test program of the folder links: they are compiled once, into an
# object library (<folder>_testsupport<SUFFIX>), not once per test program. SUPPORT names such an
# object library made by another folder's call, to link instead of compiling the helpers again.
function(ov_add_tests)
  cmake_parse_arguments(T "" "SUFFIX;SUPPORT" "LIBS;SOURCES" ${ARGN})
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" _prefix ${_rel})
  set(_support ${T_SUPPORT})
  if(T_SOURCES)
    set(_support ${_prefix}_testsupport${T_SUFFIX})
    add_library(${_support} OBJECT ${T_SOURCES})
    target_link_libraries(${_support} PUBLIC ${T_LIBS} ovtestsupport GTest::gtest)
    ov_test_code(${_support})
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(_src IN LISTS _tests)
    get_filename_component(_name ${_src} NAME_WE)
    set(_target ${_prefix}_${_name}${T_SUFFIX})
    add_executable(${_target} ${_src})
    ov_test_code(${_target})
    target_link_libraries(${_target} PRIVATE ${_support} ${T_LIBS} ovtestsupport GTest::gtest GTest::gtest_main)
    set(_shards 1)
    if(DEFINED OV_TEST_SHARDS_${_prefix}_${_name})
      set(_shards ${OV_TEST_SHARDS_${_prefix}_${_name}})
    endif()
    if(_shards GREATER 1)
      math(EXPR _last "${_shards} - 1")
      foreach(_i RANGE ${_last})
        set(_test ${_target}_${_i})
        add_test(NAME ${_test} COMMAND ${OV_SANDBOX} --keep ${CMAKE_BINARY_DIR} --keep ${CMAKE_SOURCE_DIR}
                 $<TARGET_FILE:${_target}>)
        set_tests_properties(${_test} PROPERTIES TIMEOUT 600
                             ENVIRONMENT "GTEST_TOTAL_SHARDS=${_shards};GTEST_SHARD_INDEX=${_i}")
        ov_test_weight(${_test} ${_src})
      endforeach()
    else()
      add_test(NAME ${_target} COMMAND ${OV_SANDBOX} --keep ${CMAKE_BINARY_DIR} --keep ${CMAKE_SOURCE_DIR}
               $<TARGET_FILE:${_target}>)
      set_tests_properties(${_target} PROPERTIES TIMEOUT 600)
      ov_test_weight(${_target} ${_src})
    endif()
  endforeach()
endfunction()
