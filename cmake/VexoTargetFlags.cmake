# vexo_target_flags(<target>...): this project's compiler settings, set on each of its own
# targets rather than on the directory, so that nothing reaches a project that includes
# Vexolib: the warnings (as errors with VEXO_WERROR) and, with VEXO_SANITIZE,
# AddressSanitizer and UndefinedBehaviorSanitizer for compiling and linking.
function(vexo_target_flags)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${VEXO_WERROR}>:-Werror>)
    if(VEXO_SANITIZE)
      target_compile_options(${target} PRIVATE
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
      target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
  endforeach()
endfunction()
