# Links a program, test or tool to exactly the modules its sources include,
# and nothing else: a test of the ladder does not pull in the load generator.
# Follows the quoted includes of files outside src/ (test helpers, a tool's own
# headers) so that a module reached through such a header counts too. Only
# modules known as targets (morvane_<name>, morvane_<name>_<part>) are linked.
function(morvane_collect_modules file out_var)
  set(seen ${ARGN})
  list(FIND seen "${file}" already)
  if(NOT already EQUAL -1)
    set(${out_var} "" PARENT_SCOPE)
    return()
  endif()
  list(APPEND seen "${file}")
  set(modules "")
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
  get_filename_component(file_dir "${file}" DIRECTORY)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*$" "\\1" included "${line}")
    # A part of a split module ("sweep/plan/x.hpp") first, then a module.
    string(REGEX MATCH "^[a-z_0-9]+/[a-z_0-9]+" part "${included}")
    string(REPLACE "/" "_" part_id "${part}")
    if(part AND TARGET morvane_${part_id} AND IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${part})
      list(APPEND modules ${part_id})
      continue()
    endif()
    string(REGEX MATCH "^[a-z_0-9]+" first "${included}")
    if(TARGET morvane_${first} AND EXISTS ${PROJECT_SOURCE_DIR}/src/${first})
      list(APPEND modules ${first})
      continue()
    endif()
    # A helper header of the test tree or the tool: look inside it as well.
    foreach(root IN ITEMS "${file_dir}" "${PROJECT_SOURCE_DIR}/tests" "${PROJECT_SOURCE_DIR}/tools")
      if(EXISTS "${root}/${included}" AND NOT IS_DIRECTORY "${root}/${included}")
        morvane_collect_modules("${root}/${included}" nested ${seen} ${file})
        list(APPEND modules ${nested})
        break()
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES modules)
  set(${out_var} "${modules}" PARENT_SCOPE)
endfunction()

# morvane_link_included_modules(target PUBLIC|PRIVATE [source...]): the
# modules the given sources include, by default the target's own sources.
function(morvane_link_included_modules target scope)
  set(sources ${ARGN})
  if(NOT sources)
    get_target_property(sources ${target} SOURCES)
  endif()
  set(modules "")
  foreach(source IN LISTS sources)
    get_filename_component(path "${source}" ABSOLUTE)
    morvane_collect_modules("${path}" found)
    list(APPEND modules ${found})
  endforeach()
  list(REMOVE_DUPLICATES modules)
  list(TRANSFORM modules PREPEND morvane_)
  target_link_libraries(${target} ${scope} ${modules})
  # Re-run the scan when an include changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
endfunction()

# morvane_attach_tool_tests([LIBRARY lib] PROGRAMS program... DEFINITIONS def... TESTS glob...)
# A tool's tests are made by the tests directory, which is read after the
# tool's: once the whole tree is read, link the tests the globs name to the
# tool's library when it has one, give them the definitions (where the programs
# and the data are) and build the programs they start before them.
function(morvane_attach_tool_tests)
  # A deferred call reads its arguments when it runs; bake them in now.
  set(call "cmake_language(DEFER DIRECTORY [==[${PROJECT_SOURCE_DIR}]==] CALL morvane_attach_tool_tests_now")
  foreach(arg IN LISTS ARGN)
    string(APPEND call " [==[${arg}]==]")
  endforeach()
  cmake_language(EVAL CODE "${call})")
endfunction()

function(morvane_attach_tool_tests_now)
  cmake_parse_arguments(arg "" "LIBRARY" "PROGRAMS;DEFINITIONS;TESTS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${arg_TESTS})
  foreach(test_source IN LISTS test_sources)
    get_filename_component(test_target ${test_source} NAME_WE)
    if(TARGET ${test_target})
      if(arg_LIBRARY)
        target_link_libraries(${test_target} PRIVATE ${arg_LIBRARY})
      endif()
      target_compile_definitions(${test_target} PRIVATE ${arg_DEFINITIONS})
      add_dependencies(${test_target} ${arg_PROGRAMS})
    endif()
  endforeach()
endfunction()
