# libFuzzer targets. The main build uses g++; fuzzers need clang, so their objects are
# compiled by clang-14 with address and undefined-behaviour sanitizers beside it. Each
# fuzzer gets a short bounded run registered as a unit test.
#
# tarvo_add_fuzz_test(NAME SOURCES src... [THIRD_PARTY_SOURCES src...] [INCLUDES dir...]
#                     [DEFINES D...] [LIBS lib...] [PACKAGES target...] [NATIVE target...]
#                     [DEPENDS target...] [SEEDS dir...] [ARGS flag...] [SECONDS n])
#   THIRD_PARTY_SOURCES are a library's own sources compiled in: without their warnings, and
#   without the alignment and non-null checks, since such libraries load unaligned words and
#   copy zero bytes from null on purpose (every other check stays). LIBS are linker names
#   (-l); PACKAGES are imported targets (tarvo::glib) whose include folders and libraries are
#   used; NATIVE are static libraries of the main build, linked whole (by g++, without
#   sanitizers) into a shared library beside the fuzzer, for code around the reader that is too
#   large to compile again (the reader's own sources, in SOURCES, take their place); SEEDS are
#   read but never written; ARGS are extra
#   libFuzzer flags (-dict=…, -max_len=…). The run fails on any crash, hang, leak or
#   sanitizer report and keeps the offending input in the test's corpus folder.
find_program(TARVO_FUZZ_CXX clang++-14 REQUIRED)
find_program(TARVO_FUZZ_CC clang-14 REQUIRED)
set(TARVO_FUZZ_RUNNER "${CMAKE_CURRENT_LIST_DIR}/RunFuzzer.cmake")

function(tarvo_add_fuzz_test name)
  cmake_parse_arguments(F "" "SECONDS" "SOURCES;THIRD_PARTY_SOURCES;INCLUDES;DEFINES;LIBS;PACKAGES;NATIVE;DEPENDS;SEEDS;ARGS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 15)
  endif()
  # FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION: the conventional mark of a fuzzing build, under
  # which size bounds shrink so that inputs at the bound stay within the runs' memory limit.
  set(flags -std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
  set(packageLibs)
  foreach(package ${F_PACKAGES})
    get_target_property(dirs ${package} INTERFACE_INCLUDE_DIRECTORIES)
    get_target_property(libs ${package} INTERFACE_LINK_LIBRARIES)
    if(dirs)
      list(APPEND F_INCLUDES ${dirs})
    endif()
    if(libs)
      list(APPEND packageLibs ${libs})
    endif()
    # A library imported by its file (Dawn's) is linked by its path and found there at run time.
    get_target_property(location ${package} IMPORTED_LOCATION)
    if(location)
      get_filename_component(locationDir "${location}" DIRECTORY)
      list(APPEND packageLibs "${location}" "-Wl,-rpath,${locationDir}")
    endif()
  endforeach()
  foreach(dir ${F_INCLUDES})
    list(APPEND flags "-I${dir}")
  endforeach()
  foreach(def ${F_DEFINES})
    list(APPEND flags "-D${def}")
  endforeach()

  set(objdir "${CMAKE_CURRENT_BINARY_DIR}/${name}.objects")
  set(objects)
  foreach(src ${F_SOURCES} ${F_THIRD_PARTY_SOURCES})
    get_filename_component(abs "${src}" ABSOLUTE)
    string(MD5 tag "${abs}")
    get_filename_component(base "${abs}" NAME_WE)
    string(SUBSTRING "${tag}" 0 8 tag)
    set(obj "${objdir}/${base}-${tag}.o")
    # C sources (a ".c" name) are compiled as C11 by clang, the rest as C++20 by clang++.
    set(compiler "${TARVO_FUZZ_CXX}")
    set(language ${flags})
    if(abs MATCHES "\\.c$")
      set(compiler "${TARVO_FUZZ_CC}")
      list(TRANSFORM language REPLACE "^-std=c\\+\\+20$" "-std=c11")
    endif()
    if("${src}" IN_LIST F_THIRD_PARTY_SOURCES)
      list(APPEND language -w -fno-sanitize=alignment,nonnull-attribute)
    endif()
    add_custom_command(OUTPUT "${obj}"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${objdir}"
      COMMAND "${compiler}" ${language} -MD -MF "${obj}.d" -c "${abs}" -o "${obj}"
      DEPENDS "${abs}"
      DEPFILE "${obj}.d"
      COMMENT "fuzz (clang-14): ${base}"
      VERBATIM)
    list(APPEND objects "${obj}")
  endforeach()

  set(libs ${packageLibs})
  foreach(lib ${F_LIBS})
    list(APPEND libs "-l${lib}")
  endforeach()
  if(F_NATIVE)
    set(native ${name}_native)
    add_library(${native} SHARED "${CMAKE_SOURCE_DIR}/cmake/FuzzNativeLibrary.cpp")
    target_link_libraries(${native} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${F_NATIVE}>")
    set_target_properties(${native} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${TARVO_TEST_BIN_DIR}")
    list(APPEND libs "$<TARGET_FILE:${native}>" "-Wl,-rpath,${TARVO_TEST_BIN_DIR}")
    list(APPEND F_DEPENDS ${native})
    set(F_NATIVE_FILES "$<TARGET_FILE:${native}>")
  endif()
  set(exe "${TARVO_TEST_BIN_DIR}/${name}")
  add_custom_command(OUTPUT "${exe}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${TARVO_TEST_BIN_DIR}"
    COMMAND "${TARVO_FUZZ_CXX}" -fsanitize=fuzzer,address,undefined ${objects} ${libs} -o "${exe}"
    DEPENDS ${objects} ${F_NATIVE_FILES}
    COMMENT "fuzz (clang-14): linking ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${exe}")
  if(F_DEPENDS)
    add_dependencies(${name} ${F_DEPENDS})
  endif()

  add_test(NAME ${name}
    COMMAND "${CMAKE_COMMAND}"
            "-DFUZZER=${exe}" "-DCORPUS=${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus"
            "-DSEEDS=${F_SEEDS}" "-DARGS=${F_ARGS}" "-DSECONDS=${F_SECONDS}"
            -P "${TARVO_FUZZ_RUNNER}")
  # "fuzz" too, so that tools/run-fuzzers (`make fuzz`) finds every fuzzer for its longer runs.
  set_tests_properties(${name} PROPERTIES LABELS "unit;fuzz" TIMEOUT 120)
endfunction()
