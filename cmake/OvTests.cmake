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
    add_test(NAME ${_target} COMMAND ${OV_SANDBOX} --keep ${CMAKE_BINARY_DIR} --keep ${CMAKE_SOURCE_DIR}
             $<TARGET_FILE:${_target}>)
    set_tests_properties(${_target} PROPERTIES TIMEOUT 600)
    ov_test_weight(${_target} ${_src})
  endforeach()
endfunction()
