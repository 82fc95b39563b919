# The tuning step of the generated C: on the real generated file it changes the two forced reads,
# renames the recurrent layer step and appends the native hook, and nothing else; it prints no
# warning and gives the same file whatever CMP0007 defaults to. An input with another number of
# forced reads or of layer steps is refused with that number.
# Usage: cmake -DTUNE=tune_generated.cmake -DGENERATED=rnn.c -DHOOK=native_gru_hook.inc -DWORK=... -P tuning_test.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK})

# Runs the step on `in` into `out`; `extra` are further -D options for it.
function(tune in out extra result_var output_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -Wdev ${extra} -DIN=${in} -DOUT=${out} -DHOOK=${HOOK} -P ${TUNE}
                  RESULT_VARIABLE result OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${stdout}${stderr}" PARENT_SCOPE)
endfunction()

set(forced "wasm_asm(\"\" ::\"r\"(result));")
set(kept "wasm_asm(\"\" ::\"rx\"(result));")
set(gru_head "static void w2c_compute_gru(Z_rnn_instance_t* instance, u32 w2c_p0, u32 w2c_p1, u32 w2c_p2) {")
set(generated_gru_head "static void w2c_compute_gru_generated(Z_rnn_instance_t* instance, u32 w2c_p0, u32 w2c_p1, u32 w2c_p2) {")
file(READ ${GENERATED} generated)
file(READ ${HOOK} hook)
string(REPLACE "${forced}" "${kept}" expected "${generated}")
string(LENGTH "${generated}" generated_length)
string(LENGTH "${expected}" expected_length)
math(EXPR changed "${expected_length} - ${generated_length}")
if(NOT changed EQUAL 2)
  message(FATAL_ERROR "the generated file holds ${changed} forced reads, the step expects 2")
endif()
string(REPLACE "${gru_head}" "${generated_gru_head}" expected "${expected}")
set(expected "${expected}\n${hook}")

foreach(policy NEW OLD)
  tune(${GENERATED} ${WORK}/tuned-${policy}.c "-DCMAKE_POLICY_DEFAULT_CMP0007=${policy}" result output)
  if(NOT result EQUAL 0 OR NOT output STREQUAL "")
    message(FATAL_ERROR "with CMP0007 defaulting to ${policy} the step failed or warned (${result}):\n${output}")
  endif()
  file(READ ${WORK}/tuned-${policy}.c tuned)
  if(NOT tuned STREQUAL expected)
    message(FATAL_ERROR "with CMP0007 defaulting to ${policy} the tuned file is not the generated one with its two forced reads kept in registers and its layer step hooked")
  endif()
endforeach()

set(one_gru "${gru_head} }\n")
set(one_read "static float load(void) { float result = 0; ${forced} return result; }\n")
# An input of `reads` forced reads and `steps` layer steps must be refused with `count` in its text.
function(expect_refused reads steps count)
  string(REPEAT "${one_read}" ${reads} input)
  string(REPEAT "${one_gru}" ${steps} steps_text)
  set(name ${WORK}/reads-${reads}-steps-${steps})
  file(WRITE ${name}.c "#include <stdint.h>\n${input}${steps_text}")
  tune(${name}.c ${name}-tuned.c "" result output)
  if(result EQUAL 0 OR NOT output MATCHES "\\(${count}\\)")
    message(FATAL_ERROR "an input with ${reads} forced reads and ${steps} layer steps was not refused with \"${count}\" (${result}):\n${output}")
  endif()
endfunction()
foreach(reads 0 1 3 4)
  expect_refused(${reads} 1 "${reads} forced reads found, 2 expected")
endforeach()
foreach(steps 0 2)
  expect_refused(2 ${steps} "${steps} definitions found, 1 expected")
endforeach()
message(STATUS "tuning step: the generated file tuned alike under both policies, other counts of reads and steps refused")
