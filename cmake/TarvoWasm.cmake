# Compiling our own C/C++ to wasm32 with clang-14 (wasi-libc, libc++ for wasm32).
#
# tarvo_wasm_compile(NAME name SOURCES src... [INCLUDES dir...] [DEFINES D...]
#                    [EXPORTS sym...] [FLAGS flag...] [LINK_FLAGS flag...])
#   Builds ${CMAKE_CURRENT_BINARY_DIR}/<name>.wasm with no entry point (no _initialize
#   export) and exactly the listed exports; sets <name>_WASM in the caller's scope and
#   adds the target <name>_wasm that builds it.
find_program(TARVO_WASM_CLANG clang-14 REQUIRED)
find_program(TARVO_WASM_CLANGXX clang++-14 REQUIRED)
find_program(TARVO_WASM2C wasm2c REQUIRED)
find_program(TARVO_WASM_OBJDUMP wasm-objdump REQUIRED)

function(tarvo_wasm_compile)
  cmake_parse_arguments(W "" "NAME" "SOURCES;INCLUDES;DEFINES;EXPORTS;FLAGS;LINK_FLAGS" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${W_NAME}.wasm")
  set(objs)
  foreach(src ${W_SOURCES})
    get_filename_component(abs "${src}" ABSOLUTE)
    get_filename_component(base "${src}" NAME)
    set(obj "${CMAKE_CURRENT_BINARY_DIR}/${W_NAME}.wasm.d/${base}.o")
    if(abs MATCHES "\\.c$")
      set(cc ${TARVO_WASM_CLANG} -std=c11)
    else()
      set(cc ${TARVO_WASM_CLANGXX} -std=c++20 -fno-exceptions -fno-rtti)
    endif()
    set(incs)
    foreach(i ${W_INCLUDES})
      list(APPEND incs "-I${i}")
    endforeach()
    set(defs)
    foreach(d ${W_DEFINES})
      list(APPEND defs "-D${d}")
    endforeach()
    add_custom_command(OUTPUT "${obj}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/${W_NAME}.wasm.d"
      COMMAND ${cc} --target=wasm32-wasi -O2 -MD -MF "${obj}.d" ${incs} ${defs} ${W_FLAGS} -c "${abs}" -o "${obj}"
      DEPENDS "${abs}"
      DEPFILE "${obj}.d"
      COMMENT "wasm32: ${base}"
      VERBATIM)
    list(APPEND objs "${obj}")
  endforeach()
  set(exports)
  foreach(e ${W_EXPORTS})
    list(APPEND exports "-Wl,--export=${e}")
  endforeach()
  add_custom_command(OUTPUT "${out}"
    COMMAND ${TARVO_WASM_CLANGXX} --target=wasm32-wasi -nostartfiles -Wl,--no-entry
            -Wl,--strip-debug ${exports} ${W_LINK_FLAGS} ${objs} -o "${out}"
    DEPENDS ${objs}
    COMMENT "wasm32: linking ${W_NAME}.wasm"
    VERBATIM)
  add_custom_target(${W_NAME}_wasm DEPENDS "${out}")
  set(${W_NAME}_WASM "${out}" PARENT_SCOPE)
endfunction()

# tarvo_wasm2c(NAME name WASM file [MODULE module] [DEFINES D...])
#   Translates the .wasm file to C with wasm2c and builds the result into the static
#   library <name>, compiled against our own runtime (tarvo::aot_runtime) rather than
#   wabt's, whose trap state is process-global. The generated header <name>.h is on
#   the library's include path; its symbols are prefixed Z_<module> (default: name).
function(tarvo_wasm2c)
  cmake_parse_arguments(W "" "NAME;WASM;MODULE" "DEFINES" ${ARGN})
  if(NOT W_NAME OR NOT W_WASM)
    message(FATAL_ERROR "tarvo_wasm2c: NAME and WASM are required")
  endif()
  if(NOT W_MODULE)
    set(W_MODULE "${W_NAME}")
  endif()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${W_NAME}.wasm2c")
  set(src "${dir}/${W_NAME}.c")
  add_custom_command(OUTPUT "${src}" "${dir}/${W_NAME}.h"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${TARVO_WASM2C} "${W_WASM}" -n "${W_MODULE}" -o "${src}"
    DEPENDS "${W_WASM}"
    COMMENT "wasm2c: ${W_NAME}"
    VERBATIM)
  add_library(${W_NAME} STATIC "${src}")
  target_include_directories(${W_NAME} PUBLIC "${dir}")
  # Bounds of linear memory are guarded by the reservation and the fault handler,
  # which also turns stack exhaustion into a trap; the translated code checks neither.
  target_compile_definitions(${W_NAME} PRIVATE
    WASM_RT_MEMCHECK_SIGNAL_HANDLER=1 WASM_RT_USE_STACK_DEPTH_COUNT=0 ${W_DEFINES})
  # Generated code: its warnings are not ours to fix.
  target_compile_options(${W_NAME} PRIVATE -w)
  target_link_libraries(${W_NAME} PUBLIC tarvo::aot_runtime)
endfunction()

# add_aot_module(NAME name SOURCES src... [INCLUDES dir...] [DEFINES D...] [EXPORTS sym...]
#                [FLAGS flag...] [LINK_FLAGS flag...] [HOST_NAMES json])
#   A module for the module host, from its own sources: compiled to <name>.wasm
#   (tarvo_wasm_compile), translated by wasm2c with its import symbols renamed after
#   the module, and given its descriptor and binding family by tools/gen_aot_module.py.
#   Makes the OBJECT library <name>_aot; linking it links the module in, and its
#   static initializer registers it before main. The .wasm goes to
#   ${TARVO_SHARE_DIR}/modules/ (and is installed under share/tarvo/modules/), where
#   scripts read the bytes that find the module by hash. The module name must be
#   lower-case letters, digits and underscores.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TARVO_AOT_GENERATOR "${CMAKE_CURRENT_LIST_DIR}/../tools/gen_aot_module.py")

function(add_aot_module)
  cmake_parse_arguments(M "" "NAME;HOST_NAMES" "SOURCES;INCLUDES;DEFINES;EXPORTS;FLAGS;LINK_FLAGS" ${ARGN})
  if(NOT M_NAME OR NOT M_SOURCES)
    message(FATAL_ERROR "add_aot_module: NAME and SOURCES are required")
  endif()
  tarvo_wasm_compile(NAME ${M_NAME} SOURCES ${M_SOURCES} INCLUDES ${M_INCLUDES} DEFINES ${M_DEFINES}
    EXPORTS ${M_EXPORTS} FLAGS ${M_FLAGS} LINK_FLAGS ${M_LINK_FLAGS})
  set(wasm "${${M_NAME}_WASM}")
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${M_NAME}.aot")
  set(generated "${dir}/${M_NAME}.c" "${dir}/${M_NAME}.h" "${dir}/${M_NAME}_binding.cpp")
  set(host_names)
  set(host_names_dep)
  if(M_HOST_NAMES)
    get_filename_component(host_names_file "${M_HOST_NAMES}" ABSOLUTE)
    set(host_names --host-names "${host_names_file}")
    set(host_names_dep "${host_names_file}")
  endif()
  get_filename_component(generator "${TARVO_AOT_GENERATOR}" ABSOLUTE)
  add_custom_command(OUTPUT ${generated}
    COMMAND ${Python3_EXECUTABLE} "${generator}" --wasm "${wasm}" --name ${M_NAME}
            --wasm2c "${TARVO_WASM2C}" --out-dir "${dir}" ${host_names}
    DEPENDS "${wasm}" "${generator}" ${host_names_dep}
    COMMENT "aot module: translating and binding ${M_NAME}"
    VERBATIM)
  set(shared "${TARVO_SHARE_DIR}/modules/${M_NAME}.wasm")
  add_custom_command(OUTPUT "${shared}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${TARVO_SHARE_DIR}/modules"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${wasm}" "${shared}"
    DEPENDS "${wasm}"
    VERBATIM)
  # An object library: a static archive would drop the unreferenced initializer.
  add_library(${M_NAME}_aot OBJECT ${generated} "${shared}")
  target_include_directories(${M_NAME}_aot PUBLIC "${dir}")
  target_link_libraries(${M_NAME}_aot PUBLIC tarvo::aot_host)
  target_compile_definitions(${M_NAME}_aot PRIVATE WASM_RT_MEMCHECK_SIGNAL_HANDLER=1 WASM_RT_USE_STACK_DEPTH_COUNT=0)
  set_source_files_properties("${dir}/${M_NAME}.c" PROPERTIES COMPILE_OPTIONS "-w")
  # Only the program's own modules join the list the program links; modules of tests and
  # benchmarks are linked by the binaries that use them and stay out of the program.
  get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  if(NOT folder MATCHES "^(tests|bench)$")
    install(FILES "${wasm}" DESTINATION share/tarvo/modules)
    set_property(GLOBAL APPEND PROPERTY TARVO_AOT_MODULES ${M_NAME})
  endif()
endfunction()
