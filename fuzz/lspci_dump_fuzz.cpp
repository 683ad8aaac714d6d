// `lspci -xxxx` captures come from users: any text gives functions or an LspciFormatError, and every
// function parsed has an address a bus can carry and no more bytes than a configuration space.
#include <exception>
#include <string>

#include "fuzz_support.h"
#include "machine/pci/lspci_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    for (const sim::LspciFunction& function : sim::ParseLspciDump(text)) {
      if (function.address.device > 31 || function.address.function > 7) {
        fuzz::PropertyBroken("lspci dump", "parsed the impossible address " + function.address.ToString());
      }
      if (function.bytes_given > function.bytes.size()) fuzz::PropertyBroken("lspci dump", "more bytes than a function has");
    }
  } catch (const sim::LspciFormatError&) {
  } catch (const std::exception& error) {
    fuzz::PropertyBroken("lspci dump", std::string("escaped as another error: ") + error.what());
  }
  return 0;
}
