# DimmLocatorSmm's sources, for the host library and the MM driver image (target/uefi-x64).
set(DIMM_LOCATOR_SMM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/module_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/translation_handler.cpp)
