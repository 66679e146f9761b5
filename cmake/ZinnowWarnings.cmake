# Warnings are errors in our own code, in every build type; third-party headers come in as
# system includes.
function(zinnow_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wimplicit-fallthrough -Werror)
endfunction()
