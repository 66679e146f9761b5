# What code may see and call of other code: hidden symbols, include roots, checked links.

# Compiles the target with hidden visibility: only declarations marked for export leave it. A
# shared library also keeps the standard library's template instances to itself.
function(zinnow_hidden target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(map ${CMAKE_SOURCE_DIR}/cmake/no_std_exports.map)
    target_link_options(${target} PRIVATE -Wl,--version-script=${map})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
endfunction()

# A shared library whose link must resolve every symbol against what it links. Clang's
# sanitizers and the fuzzer's coverage hooks leave their runtime to the program, so those
# libraries are exempt.
function(zinnow_no_undefined target)
  if(NOT ((ZINNOW_SANITIZE OR ZINNOW_FUZZ) AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# Makes the build-tree folder include-roots/<name> hold one symbolic link for each "link=path"
# given, and sets out_var to the folder: an include root that shows exactly those files or
# folders. A path that does not exist stops the configuration.
function(zinnow_include_root out_var name)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${name})
  file(REMOVE_RECURSE ${root})
  foreach(pair ${ARGN})
    string(FIND "${pair}" "=" at)
    string(SUBSTRING "${pair}" 0 ${at} link)
    math(EXPR after "${at} + 1")
    string(SUBSTRING "${pair}" ${after} -1 path)
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "include root ${name}: ${path} does not exist")
    endif()
    get_filename_component(parent ${root}/${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${path} ${root}/${link} SYMBOLIC)
  endforeach()
  set(${out_var} ${root} PARENT_SCOPE)
endfunction()
