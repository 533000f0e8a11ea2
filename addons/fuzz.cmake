# tarvo_addon_fuzz_test(NAME SOURCES ... [LIBS ...] [INCLUDES ...]): a libFuzzer binary built with
# clang-14 beside the g++ build, and a short bounded run registered as a unit test.
find_program(TARVO_FUZZ_CXX clang++-14)

function(tarvo_addon_fuzz_test name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(NOT TARVO_FUZZ_CXX)
    message(WARNING "clang++-14 not found: ${name} is not built")
    return()
  endif()
  set(output "${TARVO_TEST_BIN_DIR}/${name}")
  set(include_flags)
  set(headers)
  foreach(dir ${F_INCLUDES})
    list(APPEND include_flags "-I${dir}")
    file(GLOB dir_headers "${dir}/*.h")
    list(APPEND headers ${dir_headers})
  endforeach()
  set(link_flags)
  foreach(lib ${F_LIBS})
    list(APPEND link_flags "-l${lib}")
  endforeach()
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${TARVO_TEST_BIN_DIR}"
    COMMAND "${TARVO_FUZZ_CXX}" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -MD -MF "${output}.d" ${include_flags} ${F_SOURCES} ${link_flags}
            -o "${output}"
    DEPENDS ${F_SOURCES} ${headers}
    DEPFILE "${output}.d"
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    COMMENT "Building fuzz target ${name} with clang-14"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
  add_test(NAME ${name} COMMAND "${output}" -max_total_time=15 -runs=5000000 -rss_limit_mb=2048)
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 60)
endfunction()
