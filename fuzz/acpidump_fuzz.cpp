// acpidump captures come from users: any text gives tables or an AcpidumpFormatError.
#include <exception>
#include <string>

#include "fuzz_support.h"
#include "peers/acpidump_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    sim::ParseAcpidump(text);
  } catch (const sim::AcpidumpFormatError&) {
  } catch (const std::exception& error) {
    fuzz::PropertyBroken("acpidump", std::string("escaped as another error: ") + error.what());
  }
  return 0;
}
