# The compiler flags of the project's own code, for the native build and the web page.
#
# morv_warnings(target): the warnings; -DMORV_WERROR=ON turns them into errors (CI builds
# so: the tree is kept warning-free).
#
# morv_exact_float(target [file...]): the effects' formulas are defined operation by
# operation, so their results must be the same on every build: no contraction into fused
# multiply-adds, and no fast-math option may reach these files. -fno-math-errno only lets
# ROUND's lrint become one x87 store (fistp); it changes no value. With files, the flags
# go to those of the target's sources only.
option(MORV_WERROR "Treat warnings in the project's own code as errors" OFF)
function(morv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wno-missing-field-initializers)
  if(MORV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(morv_exact_float target)
  set(flags -ffp-contract=off -fno-fast-math -fno-math-errno)
  if(ARGN)
    set_property(SOURCE ${ARGN} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${flags})
  else()
    target_compile_options(${target} PRIVATE ${flags})
  endif()
endfunction()
