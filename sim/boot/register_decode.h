#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

// A PCI register's value in the words `lspci -vvv` uses for it ("DevCtl: CorrErr- NonFatalErr-
// FatalErr- UnsupReq+"), by the register's name in the report; nothing for a register lspci does
// not decode bit by bit (bus numbers, windows, vendor-specific registers).
std::optional<std::string> DecodeRegister(const std::string& name, uint32_t value);

}  // namespace sim
