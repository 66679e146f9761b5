# Warnings are errors in our own code, in every build type; third-party headers come in as
# system includes.
function(zinnow_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wimplicit-fallthrough -Werror)
  # GCC 12 at -O3 reports std::string's own copies as overlapping (GCC bug 105329), which stops
  # a Release build of the tests.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()
