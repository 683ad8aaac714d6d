#include "peers/acpi_tables.h"

#include <cstring>
#include <string>

namespace sim {
namespace {

constexpr uint64_t kRsdt = AcpiTables::kTablesBase;
constexpr uint64_t kXsdt = AcpiTables::kTablesBase + 0x100;
constexpr uint64_t kFadt = AcpiTables::kTablesBase + 0x200;
constexpr uint32_t kHeaderSize = 36;
constexpr uint32_t kFadtSize = 276;
constexpr uint32_t kFadtFlags = 112;

void Put(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, size_t size) {
  for (size_t index = 0; index < size; ++index) bytes[offset + index] = static_cast<uint8_t>(value >> (8 * index));
}

uint8_t Checksum(const std::vector<uint8_t>& bytes, size_t length) {
  uint8_t sum = 0;
  for (size_t index = 0; index < length; ++index) sum = static_cast<uint8_t>(sum + bytes[index]);
  return static_cast<uint8_t>(0x100 - sum);
}

std::vector<uint8_t> Header(const char* signature, uint32_t length, uint8_t revision) {
  std::vector<uint8_t> bytes(length, 0);
  std::memcpy(bytes.data(), signature, 4);
  Put(bytes, 4, length, 4);
  bytes[8] = revision;
  std::memcpy(&bytes[10], "ZEPHYR", 6);
  std::memcpy(&bytes[16], "ZEPH2S  ", 8);
  Put(bytes, 24, 1, 4);
  std::memcpy(&bytes[28], "BSIM", 4);
  Put(bytes, 32, 1, 4);
  return bytes;
}

}  // namespace

void AcpiTables::Build(const AcpiConfig& config) {
  std::vector<uint64_t> entries;
  if (config.fadt) {
    std::vector<uint8_t> fadt = Header("FACP", kFadtSize, config.fadt->revision);
    Put(fadt, kFadtFlags, config.fadt->flags, 4);
    fadt[9] = static_cast<uint8_t>(Checksum(fadt, fadt.size()) + (config.fadt->checksum_valid ? 0 : 1));
    memory_.WriteBytes(kFadt, fadt);
    fadts_.push_back({kFadt, config.fadt->flags});
    entries.push_back(kFadt);
  }
  if (config.rsdt) {
    std::vector<uint8_t> rsdt = Header("RSDT", static_cast<uint32_t>(kHeaderSize + 4 * entries.size()), 1);
    for (size_t index = 0; index < entries.size(); ++index) Put(rsdt, kHeaderSize + 4 * index, entries[index], 4);
    rsdt[9] = Checksum(rsdt, rsdt.size());
    memory_.WriteBytes(kRsdt, rsdt);
  }
  if (config.xsdt) {
    std::vector<uint8_t> xsdt = Header("XSDT", static_cast<uint32_t>(kHeaderSize + 8 * entries.size()), 1);
    for (size_t index = 0; index < entries.size(); ++index) Put(xsdt, kHeaderSize + 8 * index, entries[index], 8);
    xsdt[9] = Checksum(xsdt, xsdt.size());
    memory_.WriteBytes(kXsdt, xsdt);
  }
  if (config.rsdp_address) {
    std::vector<uint8_t> rsdp(kRsdpSize, 0);
    std::memcpy(rsdp.data(), "RSD PTR ", 8);
    std::memcpy(&rsdp[9], "ZEPHYR", 6);
    rsdp[15] = 2;  // ACPI 2.0 and later: the XSDT fields are there
    Put(rsdp, 16, config.rsdt ? kRsdt : 0, 4);
    Put(rsdp, 20, kRsdpSize, 4);
    Put(rsdp, 24, config.xsdt ? kXsdt : 0, 8);
    rsdp[8] = Checksum(rsdp, 20);
    rsdp[32] = Checksum(rsdp, kRsdpSize);
    memory_.WriteBytes(*config.rsdp_address, rsdp);
  }
}

uint32_t AcpiTables::Flags(const BuiltFadt& fadt) { return static_cast<uint32_t>(memory_.Read(fadt.address + kFadtFlags, 4)); }

bool AcpiTables::ChecksumValid(const BuiltFadt& fadt) {
  const auto length = static_cast<uint32_t>(memory_.Read(fadt.address + 4, 4));
  uint8_t sum = 0;
  for (uint32_t index = 0; index < length && index < 0x10000; ++index) {
    sum = static_cast<uint8_t>(sum + memory_.Read(fadt.address + index, 1));
  }
  return sum == 0;
}

}  // namespace sim
