# Kernels compiled once per instruction set from one source (see modules/lanes/README.md).
#
# tarvo_lane_kernels(<owner> SOURCES src... [LIBS lib...])
#   Builds each source once per target of the architecture (x86-64: baseline, sse4.1 and
#   avx2; elsewhere baseline only) with that target's flags and TARVO_LANES_NS set to its
#   name, and adds the objects to <owner>. The objects see <owner>'s include folders and the
#   usage requirements of `lanes` and LIBS. Floating-point contraction is off for every
#   target, so no target fuses a multiply and an add that another rounds twice: all give the
#   same bytes.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  set(TARVO_LANE_TARGETS baseline sse41 avx2)
else()
  set(TARVO_LANE_TARGETS baseline)
endif()
set(TARVO_LANE_FLAGS_baseline "")
set(TARVO_LANE_FLAGS_sse41 -msse4.1)
# Every processor with AVX2 has F16C (half-float conversions); the target asks for both.
set(TARVO_LANE_FLAGS_avx2 -mavx2 -mf16c)

function(tarvo_lane_kernels owner)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT K_SOURCES)
    message(FATAL_ERROR "tarvo_lane_kernels(${owner}): SOURCES is required")
  endif()
  foreach(target IN LISTS TARVO_LANE_TARGETS)
    set(objects "${owner}_lanes_${target}")
    add_library(${objects} OBJECT ${K_SOURCES})
    target_compile_definitions(${objects} PRIVATE TARVO_LANES_NS=${target})
    # Kernels use vectors twice a register wide (double lanes beside float ones) in inlined
    # helpers that never cross a call, so GCC's note that such a return would change the ABI
    # does not apply (-Wno-psabi).
    target_compile_options(${objects} PRIVATE ${TARVO_LANE_FLAGS_${target}} -O3 -ffp-contract=off -Wno-psabi)
    target_include_directories(${objects} PRIVATE $<TARGET_PROPERTY:${owner},INCLUDE_DIRECTORIES>)
    target_link_libraries(${objects} PRIVATE lanes ${K_LIBS})
    set_target_properties(${objects} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_sources(${owner} PRIVATE $<TARGET_OBJECTS:${objects}>)
  endforeach()
  target_link_libraries(${owner} PUBLIC lanes)
endfunction()
