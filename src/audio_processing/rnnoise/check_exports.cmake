# Build-time check that the module's minified import and export names still mean what the host
# code assumes. The names come from the module's name section, read with wasm-objdump.
# Usage: cmake -DOBJDUMP=... -DWASM=... -DSTAMP=... -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -x ${WASM} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "wasm-objdump could not read ${WASM}")
endif()

set(expected
  "<__wasm_call_ctors> -> \"d\""
  "<rnnoise_create> -> \"f\""
  "<malloc> -> \"g\""
  "<rnnoise_destroy> -> \"h\""
  "<free> -> \"i\""
  "<rnnoise_process_frame> -> \"j\""
  "<emscripten_resize_heap> <- a.a"
  "<emscripten_memcpy_big> <- a.b"
  "memory[0] -> \"c\"")
foreach(line ${expected})
  string(FIND "${dump}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "The RNNoise module no longer maps ${line}; the host code must be updated")
  endif()
endforeach()

string(REGEX MATCHALL "<[^>]*> <- " imports "${dump}")
list(LENGTH imports import_count)
if(NOT import_count EQUAL 2)
  message(FATAL_ERROR "The RNNoise module imports ${import_count} functions, the host provides 2")
endif()
file(WRITE ${STAMP} "exports checked\n")
