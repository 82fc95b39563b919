# The build-time export check passes on the real module and refuses one whose minified names
# mean something else. Usage: cmake -DWAT2WASM=... -DOBJDUMP=... -DCHECK=... -DREAL_WASM=... -DWORK=... -P
file(MAKE_DIRECTORY ${WORK})

function(run_check wasm result_var output_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${OBJDUMP} -DWASM=${wasm} -DSTAMP=${WORK}/stamp -P ${CHECK}
                  RESULT_VARIABLE result ERROR_VARIABLE output)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

run_check(${REAL_WASM} result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the real module was refused: ${output}")
endif()

# Same import and export names, but "f" is no longer rnnoise_create.
file(WRITE ${WORK}/swapped.wat [=[
(module
  (import "a" "a" (func $emscripten_resize_heap (param i32) (result i32)))
  (import "a" "b" (func $emscripten_memcpy_big (param i32 i32 i32)))
  (memory (export "c") 1)
  (func $__wasm_call_ctors (export "d"))
  (func $rnnoise_destroy (export "f") (param i32) (result i32) (local.get 0))
  (func $malloc (export "g") (param i32) (result i32) (local.get 0))
  (func $rnnoise_create (export "h") (param i32))
  (func $free (export "i") (param i32))
  (func $rnnoise_process_frame (export "j") (param i32 i32 i32) (result f32) (f32.const 0)))
]=])
execute_process(COMMAND ${WAT2WASM} --debug-names ${WORK}/swapped.wat -o ${WORK}/swapped.wasm RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "wat2wasm failed")
endif()
run_check(${WORK}/swapped.wasm result output)
if(result EQUAL 0 OR NOT output MATCHES "no longer maps <rnnoise_create>")
  message(FATAL_ERROR "a module with swapped names was accepted: ${output}")
endif()
message(STATUS "export check: real module accepted, swapped names refused")
