// `dmidecode --dump-bin` images come from users: any bytes give structures or an SmbiosDumpError.
#include <exception>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "peers/smbios_dump_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An input of size 0 becomes an empty image and is still parsed.
  const std::vector<uint8_t> image(data, data + size);
  try {
    for (const sim::SmbiosStructure& structure : sim::ParseSmbiosDump(image)) {
      // Type byte, length byte and 16-bit handle make 4 bytes.
      if (structure.formatted.size() < 4) fuzz::PropertyBroken("SMBIOS dump", "a structure shorter than its header");
    }
  } catch (const sim::SmbiosDumpError&) {
  } catch (const std::exception& error) {
    // A std::out_of_range or std::bad_alloc from the parser ends here, since only SmbiosDumpError
    // counts as a refusal.
    fuzz::PropertyBroken("SMBIOS dump", std::string("escaped as another error: ") + error.what());
  }
  return 0;
}
