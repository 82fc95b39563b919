# Copies the generated C with two changes that leave every result as it was.
# - The generated loads end in an empty asm statement that keeps a load from being optimised away
#   (with guard pages the load itself is the bounds check); its "r" operand forces each loaded
#   float through a general register and back, "rx" lets it stay in the vector register it was
#   loaded into.
# - The recurrent layer step, the module's hottest code, runs natively (native_gru_hook.inc): the
#   generated step is renamed and kept for layers the native one does not take.
# Usage: cmake -DIN=rnn.c -DOUT=rnn_tuned.c -DHOOK=native_gru_hook.inc -P tune_generated.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${IN} code)

# How often `text` stands in `code`, counted by length, not as a list: the texts end in ';' or '{',
# and ';' is the list separator.
function(count_in code text out)
  string(REPLACE "${text}" "" without "${code}")
  string(LENGTH "${code}" code_length)
  string(LENGTH "${without}" without_length)
  string(LENGTH "${text}" text_length)
  math(EXPR count "(${code_length} - ${without_length}) / ${text_length}")
  set(${out} ${count} PARENT_SCOPE)
endfunction()

set(forced "wasm_asm(\"\" ::\"r\"(result));")
set(kept "wasm_asm(\"\" ::\"rx\"(result));")
count_in("${code}" "${forced}" forced_count)
if(NOT forced_count EQUAL 2)
  message(FATAL_ERROR "wasm2c's load helpers changed (${forced_count} forced reads found, 2 expected); revisit ${CMAKE_CURRENT_LIST_FILE}")
endif()
string(REPLACE "${forced}" "${kept}" code "${code}")

set(gru "static void w2c_compute_gru(Z_rnn_instance_t* instance, u32 w2c_p0, u32 w2c_p1, u32 w2c_p2) {")
set(generated_gru "static void w2c_compute_gru_generated(Z_rnn_instance_t* instance, u32 w2c_p0, u32 w2c_p1, u32 w2c_p2) {")
count_in("${code}" "${gru}" gru_count)
if(NOT gru_count EQUAL 1)
  message(FATAL_ERROR "wasm2c's layer step changed (${gru_count} definitions found, 1 expected); revisit ${CMAKE_CURRENT_LIST_FILE}")
endif()
string(REPLACE "${gru}" "${generated_gru}" code "${code}")
file(READ ${HOOK} hook)
file(WRITE ${OUT} "${code}\n${hook}")
