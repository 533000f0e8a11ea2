# Tests: GoogleTest executables registered with CTest under one of three labels.
#   unit  headless; each test case becomes its own CTest test, named <binary>.<Suite>.<Case>
#   gui   needs a display: the whole binary runs under its own Xvfb (tools/with-xvfb)
#   gpu   Dawn on the unpacked lavapipe driver; the whole binary is one CTest test
#
# tarvo_add_test(NAME [LABEL unit|gui|gpu] SOURCES ... [LIBS ...] [ENV VAR=VALUE ...]
#                [TIMEOUT seconds])
include(GoogleTest)

macro(tarvo_add_subdirectories)
  foreach(_dir ${ARGN})
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${_dir}/CMakeLists.txt")
      add_subdirectory(${_dir})
    endif()
  endforeach()
endmacro()

function(tarvo_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${TARVO_TEST_BIN_DIR}")
  target_compile_definitions(${name} PRIVATE
    TARVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TARVO_BUILD_DIR="${CMAKE_BINARY_DIR}"
    TARVO_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  set(_env ${T_ENV})
  if(T_LABEL STREQUAL "gpu")
    list(APPEND _env "VK_ICD_FILENAMES=${TARVO_VULKAN_ICD}" "EGL_PLATFORM=surfaceless")
  endif()
  if(T_LABEL STREQUAL "unit")
    gtest_discover_tests(${name}
      TEST_PREFIX "${name}."
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS unit TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${_env}")
  elseif(T_LABEL STREQUAL "gui")
    add_test(NAME ${name}
      COMMAND "${CMAKE_SOURCE_DIR}/tools/with-xvfb" $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS gui TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${_env}")
  elseif(T_LABEL STREQUAL "gpu")
    add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS gpu TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${_env}")
  else()
    message(FATAL_ERROR "tarvo_add_test(${name}): unknown label ${T_LABEL}")
  endif()
endfunction()
