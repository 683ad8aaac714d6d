# The tools' allocator. A boot builds and frees a whole machine, about a thousand allocations, and
# with glibc's malloc a fifth of a boot's time went to malloc and free. mimalloc's free lists per
# page and size class make both a few instructions, and it starts as fast as glibc's (tcmalloc
# was as quick per call but added 2 ms to every process's start). Off where the sanitizers or
# coverage must see every allocation, and in a fuzzing builder's image, which does not carry it.
set(fast_allocator_default OFF)
if(NOT BOARD_SANITIZE AND NOT BOARD_COVERAGE AND NOT BOARD_FUZZ AND NOT BOARD_FUZZING_ENGINE)
  set(fast_allocator_default ON)
endif()
option(BOARD_FAST_ALLOCATOR "Link boardsim and the benchmarks with mimalloc (libmimalloc-dev)" ${fast_allocator_default})
if(BOARD_FAST_ALLOCATOR)
  find_package(mimalloc QUIET)
  if(NOT TARGET mimalloc)
    message(FATAL_ERROR "BOARD_FAST_ALLOCATOR needs mimalloc: run scripts/setup.sh (it installs libmimalloc-dev), "
                        "or configure with -DBOARD_FAST_ALLOCATOR=OFF")
  endif()
endif()

# Linked first, so that its malloc and free stand in for the C library's in the whole process.
function(link_fast_allocator target)
  if(BOARD_FAST_ALLOCATOR)
    target_link_libraries(${target} PRIVATE mimalloc)
  endif()
endfunction()
