# The tool's layering, read from its #include lines: cmake -DTOOLS_DIR=<tools> -P this file.
# Each wing includes its own headers and those of the wings before it (toolpath, stream,
# report, cli), the public header where its CMakeLists gives it, and nothing of a later
# wing; CLI11 and the simulator only under cli/, CLI11 there only in the sources that
# declare options (never through a header); the tool-path library only the standard library
# and its own C header. Fails with one line for every include out of place.
cmake_minimum_required(VERSION 3.25)
if(NOT IS_DIRECTORY "${TOOLS_DIR}/toolpath")
  message(FATAL_ERROR "TOOLS_DIR does not name the tool's folder: '${TOOLS_DIR}'")
endif()

set(wings toolpath stream report cli)
# The quoted includes each wing may use besides its own and the earlier wings' headers.
set(allowed_toolpath "vexo_toolpath.h")  # its own C face
set(allowed_stream "vexolib.h")
set(allowed_report "vexolib.h")
set(allowed_cli "vexolib.h;sim/vexosim.h;sim/fault_rule.h")

set(faults "")
set(checked 0)
set(earlier "")
foreach(wing IN LISTS wings)
  list(APPEND earlier ${wing})
  file(GLOB sources "${TOOLS_DIR}/${wing}/*.h" "${TOOLS_DIR}/${wing}/*.cpp"
       "${TOOLS_DIR}/${wing}/*.in")
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME)
    math(EXPR checked "${checked} + 1")
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(header ${CMAKE_MATCH_1})
        set(ok FALSE)
        if(header MATCHES "^([a-z]+)/" AND CMAKE_MATCH_1 IN_LIST earlier)
          set(ok TRUE)
        elseif(header IN_LIST allowed_${wing})
          set(ok TRUE)
        endif()
        if(NOT ok)
          list(APPEND faults "${wing}/${name}: \"${header}\"")
        endif()
      elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
        set(header ${CMAKE_MATCH_1})
        if(header MATCHES "^CLI/" AND NOT wing STREQUAL "cli")
          list(APPEND faults "${wing}/${name}: <${header}> (CLI11 belongs to cli/)")
        elseif(header MATCHES "^CLI/" AND name MATCHES "\\.h$")
          list(APPEND faults "${wing}/${name}: <${header}> (CLI11 only where options are declared)")
        elseif(wing STREQUAL "toolpath" AND header MATCHES "[./]")
          list(APPEND faults "${wing}/${name}: <${header}> (the standard library only)")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(checked LESS 20)
  message(FATAL_ERROR "only ${checked} files found under ${TOOLS_DIR}")
endif()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes out of place:\n  ${text}")
endif()
message(STATUS "${checked} files of the tool include only what their wing may")
