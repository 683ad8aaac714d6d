# BoardHooksPei's sources: the same files in the host build, which the simulator loads, and in the
# IA-32 PEIM image (target/uefi-ia32).
set(BOARD_HOOKS_PEI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/module_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_policy/board_tokens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_policy/board_identification.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_policy/bmc_handshake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_policy/hook_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_policy/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/register_access/pei_services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/register_access/pcie_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/register_access/register_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/register_access/csr_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/register_access/block_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/register_access/fatal_halt.cpp)
