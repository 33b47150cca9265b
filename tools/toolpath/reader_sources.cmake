# The G-code reader's sources alone (no preparation, no files), for the fuzz targets that
# build it with their own flags: VEXO_READER_SOURCES, full paths.
set(VEXO_READER_SOURCES gcode.cpp from_line.cpp gcode_words.cpp gcode_codes.cpp gcode_reader.cpp
    gcode_modal.cpp gcode_execute.cpp gcode_arcs.cpp gcode_expr.cpp gcode_flow.cpp
    gcode_cycles.cpp gcode_coords.cpp gcode_tools.cpp gcode_io.cpp gcode_comp.cpp io_word.cpp tool_table.cpp
    work_coords.cpp fixed_text.cpp)
list(TRANSFORM VEXO_READER_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
