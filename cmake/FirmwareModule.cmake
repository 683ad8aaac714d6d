# A firmware deliverable is a static library that sees only the platform boundary (`platform/` and
# `include/`) and its own sources. It links nothing but the `platform` interface target, so it cannot
# reach another deliverable or the simulator, and it is built without a C++ runtime: no exceptions,
# no RTTI, no thread-safe static guards, no standard library headers.
function(add_firmware_module name)
  cmake_parse_arguments(MODULE "" "" "SOURCES" ${ARGN})
  add_library(${name} STATIC ${MODULE_SOURCES})
  target_link_libraries(${name} PRIVATE platform)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -nostdinc++
    # The simulator's halt unwinds through module frames, as a real CPU dead loop never returns.
    -funwind-tables)
  target_compile_options(${name} PRIVATE ${BOARD_FUZZ_GUIDED_FLAGS} ${BOARD_INLINE_BACKEND_COMPILE_FLAGS})
  # Host builds get the functions that reset module state between loads in one test process.
  target_compile_definitions(${name} PUBLIC BOARD_HOST_BUILD=1)
endfunction()
