# Warnings for the project's own targets: morv_warnings(target)
function(morv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wno-missing-field-initializers)
endfunction()
