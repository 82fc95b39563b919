# Copies the generated C with one change that leaves every result as it was. The generated loads
# end in an empty asm statement that keeps a load from being optimised away (with guard pages the
# load itself is the bounds check); its "r" operand forces each loaded float through a general
# register and back, "rx" lets it stay in the vector register it was loaded into.
# Usage: cmake -DIN=rnn.c -DOUT=rnn_tuned.c -P tune_generated.cmake
cmake_minimum_required(VERSION 3.25)
file(READ ${IN} code)
set(forced "wasm_asm(\"\" ::\"r\"(result));")
set(kept "wasm_asm(\"\" ::\"rx\"(result));")
# Counted by length, not as a list: the statement ends in ';', the list separator.
string(REPLACE "${forced}" "" without "${code}")
string(LENGTH "${code}" code_length)
string(LENGTH "${without}" without_length)
string(LENGTH "${forced}" forced_length)
math(EXPR count "(${code_length} - ${without_length}) / ${forced_length}")
if(NOT count EQUAL 2)
  message(FATAL_ERROR "wasm2c's load helpers changed (${count} forced reads found, 2 expected); revisit ${CMAKE_CURRENT_LIST_FILE}")
endif()
string(REPLACE "${forced}" "${kept}" code "${code}")
file(WRITE ${OUT} "${code}")
