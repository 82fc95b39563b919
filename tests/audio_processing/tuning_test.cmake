# The tuning step of the generated C: on the real generated file it changes the two forced reads
# and nothing else, prints no warning, and gives the same file whatever CMP0007 defaults to; an
# input with another number of forced reads is refused with that number.
# Usage: cmake -DTUNE=tune_generated.cmake -DGENERATED=rnn.c -DWORK=... -P tuning_test.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK})

# Runs the step on `in` into `out`; `extra` are further -D options for it.
function(tune in out extra result_var output_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -Wdev ${extra} -DIN=${in} -DOUT=${out} -P ${TUNE}
                  RESULT_VARIABLE result OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${stdout}${stderr}" PARENT_SCOPE)
endfunction()

set(forced "wasm_asm(\"\" ::\"r\"(result));")
set(kept "wasm_asm(\"\" ::\"rx\"(result));")
file(READ ${GENERATED} generated)
string(REPLACE "${forced}" "${kept}" expected "${generated}")
string(LENGTH "${generated}" generated_length)
string(LENGTH "${expected}" expected_length)
math(EXPR changed "${expected_length} - ${generated_length}")
if(NOT changed EQUAL 2)
  message(FATAL_ERROR "the generated file holds ${changed} forced reads, the step expects 2")
endif()

foreach(policy NEW OLD)
  tune(${GENERATED} ${WORK}/tuned-${policy}.c "-DCMAKE_POLICY_DEFAULT_CMP0007=${policy}" result output)
  if(NOT result EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "with CMP0007 defaulting to ${policy} the step failed or warned (${result}):\n${output}")
  endif()
  file(READ ${WORK}/tuned-${policy}.c tuned)
  if(NOT tuned STREQUAL expected)
    message(FATAL_ERROR "with CMP0007 defaulting to ${policy} the tuned file is not the generated one with its two forced reads kept in registers")
  endif()
endforeach()

foreach(reads 0 1 3 4)
  string(REPEAT "static float load(void) { float result = 0; ${forced} return result; }\n" ${reads} input)
  file(WRITE ${WORK}/reads-${reads}.c "#include <stdint.h>\n${input}")
  tune(${WORK}/reads-${reads}.c ${WORK}/reads-${reads}-tuned.c "" result output)
  if(result EQUAL 0 OR NOT output MATCHES "\\(${reads} forced reads found, 2 expected\\)")
    message(FATAL_ERROR "an input with ${reads} forced reads was not refused with its count (${result}):\n${output}")
  endif()
endforeach()
message(STATUS "tuning step: the generated file tuned alike under both policies, other counts refused")
