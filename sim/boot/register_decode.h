#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "machine/pci/config_image.h"

namespace sim {

// What lspci's decoding of a register depends on besides its value: the function's PCI Express
// device/port type (Link Control's RCB, Device Control's bit 15) and whether it can do a
// function-level reset.
struct RegisterContext {
  std::optional<unsigned> port_type;  // none without a PCI Express capability
  bool function_level_reset = false;
};

// The context of a function, read from its configuration bytes.
RegisterContext RegisterContextOf(const ConfigImage& bytes);

// A PCI register's value in the words `lspci -vvv` uses for it, its continuation lines joined with
// a space ("DevCtl: CorrErr- NonFatalErr- FatalErr- UnsupReq+ RlxdOrd- ... MaxPayload 128 bytes,
// MaxReadReq 512 bytes"), by the register's name in the report; nothing for a register lspci does
// not decode from its value alone (bus numbers, windows, link status, vendor-specific registers).
std::optional<std::string> DecodeRegister(const std::string& name, uint32_t value, const RegisterContext& context = {});

}  // namespace sim
