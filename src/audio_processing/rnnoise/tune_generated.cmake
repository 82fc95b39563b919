# Copies the generated C with two changes that leave every result as it was.
# - The generated loads end in an empty asm statement that keeps a load from being optimised away
#   (with guard pages the load itself is the bounds check); its "r" operand forces each loaded
#   float through a general register and back, "rx" lets it stay in the vector register it was
#   loaded into.
# - The recurrent layer step and the pitch correlation, the module's hottest code, run natively
#   (native_hooks.inc): the generated ones are renamed and kept for inputs the native ones do not
#   take.
# Usage: cmake -DIN=rnn.c -DOUT=rnn_tuned.c -DHOOK=native_hooks.inc -P tune_generated.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${IN} code)

# Replaces `text` in the variable `code_var` by `replacement`, where it stands exactly `expected`
# times; otherwise stops, naming what of wasm2c's output changed. Counted by length, not as a list:
# the texts end in ';' or '{', and ';' is the list separator.
function(replace_counted code_var text replacement expected what unit)
  string(REPLACE "${text}" "" without "${${code_var}}")
  string(LENGTH "${${code_var}}" code_length)
  string(LENGTH "${without}" without_length)
  string(LENGTH "${text}" text_length)
  math(EXPR count "(${code_length} - ${without_length}) / ${text_length}")
  if(NOT count EQUAL expected)
    message(FATAL_ERROR "wasm2c's ${what} changed (${count} ${unit} found, ${expected} expected); revisit ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  string(REPLACE "${text}" "${replacement}" replaced "${${code_var}}")
  set(${code_var} "${replaced}" PARENT_SCOPE)
endfunction()

replace_counted(code "wasm_asm(\"\" ::\"r\"(result));" "wasm_asm(\"\" ::\"rx\"(result));" 2
                "load helpers" "forced reads")
replace_counted(code "static void w2c_compute_gru(Z_rnn_instance_t* instance, u32 w2c_p0, u32 w2c_p1, u32 w2c_p2) {"
                "static void w2c_compute_gru_generated(Z_rnn_instance_t* instance, u32 w2c_p0, u32 w2c_p1, u32 w2c_p2) {"
                1 "layer step" "definitions")
replace_counted(code "static void w2c_celt_pitch_xcorr(Z_rnn_instance_t* instance, u32 w2c_p0, u32 w2c_p1, u32 w2c_p2, u32 w2c_p3, u32 w2c_p4) {"
                "static void w2c_celt_pitch_xcorr_generated(Z_rnn_instance_t* instance, u32 w2c_p0, u32 w2c_p1, u32 w2c_p2, u32 w2c_p3, u32 w2c_p4) {"
                1 "pitch correlation" "definitions")
file(READ ${HOOK} hook)
file(WRITE ${OUT} "${code}\n${hook}")
