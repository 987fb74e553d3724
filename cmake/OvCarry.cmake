# A program that starts many times a day (a script per command, a shell per batch file) can carry
# the compiled objects of the system's shared libraries, the C++ run time and the terminal
# libraries inside itself. Its start then maps the C library and little else, and the loader
# binds almost none of the thousands of symbols the shared objects would need at every start (the
# C++ run time binding its own symbols was more work than all of the program's own start). The
# libraries' objects are linked whole, as the shared libraries hold them, so nothing in them is
# left out, and every shared library is still built and linked as before by every other program.
#
#   ov_carry_libraries(TARGET LIBRARIES <our targets> STATIC <archives> DYNAMIC <shared>)
function(ov_carry_libraries target)
  cmake_parse_arguments(C "" "" "LIBRARIES;STATIC;DYNAMIC" ${ARGN})
  foreach(_l IN LISTS C_LIBRARIES)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${_l}>)
  endforeach()
  add_dependencies(${target} ${C_LIBRARIES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  # Nothing it loads comes from the build's or the installation's library folder, so the loader
  # is not sent looking there for the C library.
  set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH ON INSTALL_RPATH "")
  # Packed relative relocations cut the loader's work at every start; the default linker packs
  # them, while the lld other programs link with may not know the option.
  target_link_options(${target} PRIVATE -fuse-ld=bfd -static-libstdc++ -static-libgcc -Wl,-z,pack-relative-relocs)
  target_link_libraries(${target} PRIVATE -Wl,-Bstatic ${C_STATIC} -Wl,-Bdynamic ${C_DYNAMIC})
endfunction()
