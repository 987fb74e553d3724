# Every tests/*_test.cpp beside a library becomes its own test program, run by ctest inside the
# sandbox launcher (private mount and network namespaces), so tests never see the machine's
# /home, /dev/shm, /mnt or network and may run in parallel. The build tree (with its lib folder)
# and the source tree stay reachable inside, so plain ctest works wherever the checkout lies.
set(OV_SANDBOX ${CMAKE_SOURCE_DIR}/scripts/sandbox CACHE INTERNAL "")

# A test that drives a tmux server, a pseudo-terminal or a MariaDB server of its own needs more
# than its one core while it waits for them: ctest counts it as two, so on a small machine fewer
# of them run at once and none starves the peer it is waiting for.
function(ov_test_weight test source)
  file(STRINGS ${source} _heavy REGEX "tests/support/(tmux|pty)\\.h|mariadb_server\\.h")
  if(_heavy)
    set_tests_properties(${test} PROPERTIES PROCESSORS 2)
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
endfunction()

# SOURCES are helpers every test program of the folder links: they are compiled once, into an
# object library (<folder>_testsupport), not once per test program. SUPPORT names such an
# object library made by another folder's call, to link instead of compiling the helpers again.
function(ov_add_tests)
  cmake_parse_arguments(T "" "SUPPORT" "LIBS;SOURCES" ${ARGN})
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" _prefix ${_rel})
  set(_support ${T_SUPPORT})
  if(T_SOURCES)
    set(_support ${_prefix}_testsupport)
    add_library(${_support} OBJECT ${T_SOURCES})
    target_link_libraries(${_support} PUBLIC ${T_LIBS} ovtestsupport GTest::gtest)
    ov_test_code(${_support})
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(_src IN LISTS _tests)
    get_filename_component(_name ${_src} NAME_WE)
    set(_target ${_prefix}_${_name})
    add_executable(${_target} ${_src})
    ov_test_code(${_target})
    target_link_libraries(${_target} PRIVATE ${_support} ${T_LIBS} ovtestsupport GTest::gtest GTest::gtest_main)
    ov_test_program(${_target} ${_src})
  endforeach()
endfunction()

# Runs a built test program under ctest, inside the sandbox.
function(ov_test_program target source)
  add_test(NAME ${target} COMMAND ${OV_SANDBOX} --keep ${CMAKE_BINARY_DIR} --keep ${CMAKE_SOURCE_DIR}
           $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES TIMEOUT 600)
  ov_test_weight(${target} ${source})
endfunction()

# The tests of a library built twice (decimal and IEEE numbers): each test program is made for both
# builds, <folder>_<name>_bcd and <folder>_<name>_ieee, and both run, each compiled as its build sees
# the headers. (Compiling a test that names nothing of the number type once for both was tried: a
# test still reaches the number type through the headers' inline code, and then reads one build's
# numbers with the other's code.)
function(ov_add_twin_tests)
  cmake_parse_arguments(T "" "" "BCD;IEEE;SOURCES" ${ARGN})
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" _prefix ${_rel})
  foreach(_kind bcd ieee)
    set(_support_${_kind} "")
    if(T_SOURCES)
      set(_support_${_kind} ${_prefix}_testsupport_${_kind})
      add_library(${_support_${_kind}} OBJECT ${T_SOURCES})
      string(TOUPPER ${_kind} _K)
      target_link_libraries(${_support_${_kind}} PUBLIC ${T_${_K}} ovtestsupport GTest::gtest)
      ov_test_code(${_support_${_kind}})
    endif()
  endforeach()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(_src IN LISTS _tests)
    get_filename_component(_name ${_src} NAME_WE)
    foreach(_kind bcd ieee)
      string(TOUPPER ${_kind} _K)
      set(_target ${_prefix}_${_name}_${_kind})
      add_executable(${_target} ${_src})
      ov_test_code(${_target})
      target_link_libraries(${_target} PRIVATE ${_support_${_kind}} ${T_${_K}} ovtestsupport GTest::gtest
                            GTest::gtest_main)
      ov_test_program(${_target} ${_src})
    endforeach()
  endforeach()
endfunction()
