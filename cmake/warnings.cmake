# Warnings for the project's own targets: morv_warnings(target)
#   -DMORV_WERROR=ON turns them into errors (CI builds so: the tree is kept warning-free).
option(MORV_WERROR "Treat warnings in the project's own code as errors" OFF)
function(morv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wno-missing-field-initializers)
  if(MORV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
