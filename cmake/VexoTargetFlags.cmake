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

# vexo_directory_target_flags(<dir>): vexo_target_flags on every target that <dir> and the
# directories below it define, so that a target added there later cannot be left without
# them. Call it after the directory was added.
function(vexo_directory_target_flags dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
      vexo_target_flags(${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    vexo_directory_target_flags(${subdir})
  endforeach()
endfunction()
