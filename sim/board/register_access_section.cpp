#include "board/register_access_section.h"

#include <algorithm>
#include <string>

#include "board/pci_section.h"
#include "csr_box_types.h"

namespace sim {
namespace {

using nlohmann::json;
using Operation = RegisterAccessRequest::Operation;

constexpr size_t kMaxRequests = 256;
constexpr uint8_t kElementBytes[4] = {1, 2, 4, 8};

// A box type by code (0 to 255: the firmware refuses what it does not know) or by name.
uint8_t BoxType(const JsonReader& reader, const json& value, const std::string& path) {
  if (value.is_string()) {
    const std::string name = value.get<std::string>();
    for (uint8_t code = 0; code < BOX_TYPE_COUNT; ++code) {
      if (name == CsrBoxTypeNames[code]) return code;
    }
    if (name.rfind("0x", 0) != 0) reader.Expected(path, "a box type: a number or a name such as \"BOX_IIO_PCIE\"", value);
  }
  return static_cast<uint8_t>(reader.Number(value, path, 0, 255));
}

REGISTER_ADDRESS CsrRecord(const JsonReader& reader, const json& value, const std::string& path) {
  reader.CheckFields(value, path, {"socket", "box", "instance", "block", "offset", "size"});
  for (const char* field : {"socket", "box", "offset"}) {
    if (!value.contains(field)) reader.Fail(JsonReader::Child(path, field), "missing; a CSR is named by socket, box and offset");
  }
  auto number = [&](const char* field, uint64_t max, uint64_t fallback) {
    return value.contains(field) ? reader.Number(value[field], JsonReader::Child(path, field), 0, max) : fallback;
  };
  const auto socket = static_cast<uint8_t>(number("socket", 255, 0));
  const auto instance = static_cast<uint8_t>(number("instance", 255, 0));
  const auto block = static_cast<uint8_t>(number("block", 255, 0));
  const auto offset = static_cast<uint32_t>(number("offset", 0xFFF, 0));
  const auto size = static_cast<uint8_t>(number("size", WIDTH_64, WIDTH_32));
  const uint8_t box = BoxType(reader, value["box"], JsonReader::Child(path, "box"));
  return {CsrOffset(box, block, size, offset), CsrLocation(socket, instance), RegisterAttributes(REG_ADDR_CSR, size), 0};
}

REGISTER_ADDRESS PcieRecord(const JsonReader& reader, const json& value, const std::string& path, bool block) {
  if (block) {
    reader.CheckFields(value, path, {"bdf", "offset", "width", "count"});
  } else {
    reader.CheckFields(value, path, {"bdf", "offset", "width"});
  }
  if (!value.contains("bdf")) reader.Fail(JsonReader::Child(path, "bdf"), "missing; expected the function's PCI address");
  const PciAddress address = ParseBdf(reader, value["bdf"], JsonReader::Child(path, "bdf"), true);
  if (address.domain > 0xFFFF) reader.Fail(JsonReader::Child(path, "bdf"), "the segment must fit 16 bits");
  const auto offset = static_cast<uint32_t>(value.contains("offset") ? reader.Number(value["offset"], JsonReader::Child(path, "offset"), 0, 0xFFF) : 0);
  const auto width = static_cast<uint8_t>(value.contains("width") ? reader.Number(value["width"], JsonReader::Child(path, "width"), 0, 15) : WIDTH_32);
  uint32_t count = 0;
  if (block) {
    if (!value.contains("count")) reader.Fail(JsonReader::Child(path, "count"), "missing; expected the number of elements");
    count = static_cast<uint32_t>(reader.Number(value["count"], JsonReader::Child(path, "count"), 0, 0xFFFF));
  }
  return {PcieRegisterLocation(address.bus, address.device, address.function, offset), static_cast<UINT32>(address.domain | count << 16),
          RegisterAttributes(block ? REG_ADDR_PCIE_BLOCK : REG_ADDR_PCIE, width), 0};
}

REGISTER_ADDRESS RawRecord(const JsonReader& reader, const json& value, const std::string& path) {
  if (!value.is_array() || value.size() != 3) {
    reader.Expected(path, "words 0 to 2 of the register address (word 3, the host record, comes from `host`)", value);
  }
  uint32_t words[3];
  for (size_t index = 0; index < 3; ++index) {
    words[index] = static_cast<uint32_t>(reader.Number(value[index], JsonReader::Index(path, index), 0, 0xFFFFFFFF));
  }
  if (RegisterAddressType(words[2]) > REG_ADDR_CSR) {
    reader.Fail(JsonReader::Index(path, 2), "address type " + std::to_string(RegisterAddressType(words[2])) +
                                                " in bits 0-7; expected 0 (PCI Express), 1 (PCI Express block) or 2 (CSR)");
  }
  return {words[0], words[1], words[2], 0};
}

// The bytes of one element: a CSR's size code; a single PCI Express register moves 64 bits for any
// code above 2; a block element's size is in the code's low two bits.
size_t ElementBytes(const REGISTER_ADDRESS& record) {
  const uint8_t type = RegisterAddressType(record.Attributes);
  const uint8_t width = RegisterAccessWidth(record.Attributes);
  if (type == REG_ADDR_CSR) return kElementBytes[CsrSizeCode(record.Location)];
  if (type == REG_ADDR_PCIE) return width <= WIDTH_32 ? kElementBytes[width] : 8;
  return kElementBytes[width & 3];
}

// The caller's buffer for a read or write: one element, or for a block the elements the run moves
// through the buffer (a fill moves one).
size_t BufferBytes(const REGISTER_ADDRESS& record) {
  if (RegisterAddressType(record.Attributes) != REG_ADDR_PCIE_BLOCK) return ElementBytes(record);
  const uint8_t width = RegisterAccessWidth(record.Attributes);
  if (width >= WIDTH_CODE_COUNT) return 0;
  const size_t count = RegisterElementCount(record.Selector);
  return BufferStride[width] == 0 ? (count == 0 ? 0 : ElementBytes(record)) : count * BufferStride[width];
}

RegisterAccessRequest ParseRequest(const JsonReader& reader, const json& value, const std::string& path) {
  reader.CheckFields(value, path, {"operation", "csr", "pcie", "pcie_block", "record", "host", "data", "and", "or"});
  if (!value.contains("operation")) reader.Fail(JsonReader::Child(path, "operation"), "missing; expected \"address\", \"read\", \"write\" or \"modify\"");
  RegisterAccessRequest request;
  request.operation = reader.OneOf<Operation>(value["operation"], JsonReader::Child(path, "operation"),
                                              {{"address", Operation::Address}, {"read", Operation::Read},
                                               {"write", Operation::Write}, {"modify", Operation::Modify}});
  const char* given = nullptr;
  for (const char* kind : {"csr", "pcie", "pcie_block", "record"}) {
    if (!value.contains(kind)) continue;
    if (given != nullptr) reader.Fail(path, std::string("both `") + given + "` and `" + kind + "`; expected one register");
    given = kind;
  }
  if (given == nullptr) reader.Fail(path, "expected the register: `csr`, `pcie`, `pcie_block` or `record`");
  const std::string record_path = JsonReader::Child(path, given);
  const std::string kind = given;
  if (kind == "csr") {
    request.record = CsrRecord(reader, value["csr"], record_path);
  } else if (kind == "pcie" || kind == "pcie_block") {
    request.record = PcieRecord(reader, value[given], record_path, kind == "pcie_block");
  } else {
    request.record = RawRecord(reader, value["record"], record_path);
  }
  // A CSR must name the host data record; a PCI Express register normally goes without it.
  request.host = value.contains("host") ? reader.Boolean(value["host"], JsonReader::Child(path, "host"))
                                        : RegisterAddressType(request.record.Attributes) == REG_ADDR_CSR;
  request.buffer_size = BufferBytes(request.record);

  const bool writes = request.operation == Operation::Write;
  const bool modifies = request.operation == Operation::Modify;
  if (value.contains("data") && !writes) reader.Fail(JsonReader::Child(path, "data"), "only a write takes data");
  for (const char* mask : {"and", "or"}) {
    if (value.contains(mask) && !modifies) reader.Fail(JsonReader::Child(path, mask), "only a modify takes masks");
  }
  if (writes) {
    if (!value.contains("data")) reader.Fail(JsonReader::Child(path, "data"), "missing; expected the bytes to write");
    request.data = reader.Bytes(value["data"], JsonReader::Child(path, "data"), 0);
    if (request.data.size() != request.buffer_size) {
      reader.Fail(JsonReader::Child(path, "data"), std::to_string(request.data.size()) + " bytes; expected " +
                                                       std::to_string(request.buffer_size) + " (what the write moves from its buffer)");
    }
  }
  if (modifies) {
    const size_t element = kElementBytes[(RegisterAddressType(request.record.Attributes) == REG_ADDR_CSR
                                              ? CsrSizeCode(request.record.Location)
                                              : RegisterAccessWidth(request.record.Attributes)) &
                                         3];
    for (const char* mask : {"and", "or"}) {
      if (!value.contains(mask) || value[mask].is_null()) continue;
      std::vector<uint8_t> bytes = reader.Bytes(value[mask], JsonReader::Child(path, mask), element);
      (std::string(mask) == "and" ? request.and_mask : request.or_mask) = std::move(bytes);
    }
  }
  return request;
}

}  // namespace

std::vector<RegisterAccessRequest> ParseRegisterAccesses(const JsonReader& reader, const json& value) {
  const std::string path = "silicon.register_accesses";
  if (!value.is_array() || value.size() > kMaxRequests) reader.Expected(path, "an array of at most 256 register-access calls", value);
  std::vector<RegisterAccessRequest> requests;
  for (size_t index = 0; index < value.size(); ++index) {
    requests.push_back(ParseRequest(reader, value[index], JsonReader::Index(path, index)));
  }
  return requests;
}

}  // namespace sim
