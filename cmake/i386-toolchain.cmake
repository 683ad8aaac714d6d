# IA-32 code on an x86-64 Debian host with g++-multilib: BoardHooksPei as the real board's PEI phase
# runs it, with the simulator pieces and tests around it built the same way.
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
