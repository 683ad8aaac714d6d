# BoardHooksDxe's sources: the same files in the host build, which the simulator loads, and in the
# UEFI driver image (target/uefi-x64).
set(BOARD_HOOKS_DXE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/board_policy/module_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_policy/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_policy/hook_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_policy/board_tokens.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_policy/device_location.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_policy/pcie_quiesce.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_policy/bmc_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_policy/ready_to_boot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_policy/setup_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_policy/smbios_pruning.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_policy/lan_mac.cpp
  ${CMAKE_CURRENT_LIST_DIR}/legacy_tables/ebda_areas.cpp
  ${CMAKE_CURRENT_LIST_DIR}/legacy_tables/switch_port_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/legacy_tables/fadt_flags.cpp)
