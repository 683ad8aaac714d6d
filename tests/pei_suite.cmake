# The PEI suite: the module's unit tests, the register-access and CSR tests, and the PEI side of a
# boot. It runs in the 64-bit build and, as 32-bit code, in the IA-32 build (tests/pei32).
set(PEI_SUITE_SOURCES
  sim/firmware/pei_core_test.cpp
  sim/peers/register_access_test.cpp
  sim/peers/silicon_init_test.cpp
  sim/boot/pei_phase_test.cpp
  pei/pcie_address_test.cpp
  pei/csr_address_test.cpp
  pei/block_access_test.cpp
  pei/board_identification_test.cpp
  pei/bmc_handshake_test.cpp
  pei/hook_table_test.cpp
  pei/layouts_test.cpp)
list(TRANSFORM PEI_SUITE_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
