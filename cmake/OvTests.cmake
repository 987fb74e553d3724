# Every tests/*_test.cpp beside a library becomes its own test program, run by ctest inside the
# sandbox launcher (private mount and network namespaces), so tests never see the machine's
# /home, /dev/shm, /mnt or network and may run in parallel. The build tree (with its lib folder)
# and the source tree stay reachable inside, so plain ctest works wherever the checkout lies.
set(OV_SANDBOX ${CMAKE_SOURCE_DIR}/scripts/sandbox CACHE INTERNAL "")

# SUFFIX names a second build of the same tests (the _bcd and _ieee twins of one library).
function(ov_add_tests)
  cmake_parse_arguments(T "" "SUFFIX" "LIBS;SOURCES" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(_src IN LISTS _tests)
    get_filename_component(_name ${_src} NAME_WE)
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" _prefix ${_rel})
    set(_target ${_prefix}_${_name}${T_SUFFIX})
    add_executable(${_target} ${_src} ${T_SOURCES})
    target_link_libraries(${_target} PRIVATE ${T_LIBS} ovtestsupport GTest::gtest GTest::gtest_main)
    add_test(NAME ${_target} COMMAND ${OV_SANDBOX} --keep ${CMAKE_BINARY_DIR} --keep ${CMAKE_SOURCE_DIR}
             $<TARGET_FILE:${_target}>)
    set_tests_properties(${_target} PROPERTIES TIMEOUT 600)
  endforeach()
endfunction()
