#include "firmware/pcd_database.h"

#include <algorithm>
#include <stdexcept>

#include "active_machine.h"
#include "machine.h"

namespace sim {
namespace {

// Build-time defaults of the tokens no module writes: the PCI Express window at 2 GiB, an empty
// configured segment table, every DeviceLocation and bus token 0.
constexpr uint64_t kDefaultPcieWindowBase = 0x80000000;

const char* ViewName(PcdView view) { return view == PcdView::Ppi ? "PCD PPI" : "PCD protocol"; }

unsigned WidthBits(BOARD_TOKEN_WIDTH width) { return width == BoardTokenWidth32 ? 32 : 64; }

PcdDatabase& Database() { return ActiveMachine::Current().Pcd(); }

template <PcdView View>
struct Trampolines {
  static VOID EFIAPI SetSku(UINTN) {}
  static UINT8 EFIAPI Get8(UINTN token) { return static_cast<UINT8>(Database().Get(View, token, 8)); }
  static UINT16 EFIAPI Get16(UINTN token) { return static_cast<UINT16>(Database().Get(View, token, 16)); }
  static UINT32 EFIAPI Get32(UINTN token) { return static_cast<UINT32>(Database().Get(View, token, 32)); }
  static UINT64 EFIAPI Get64(UINTN token) { return Database().Get(View, token, 64); }
  static VOID* EFIAPI GetPtr(UINTN token) { return Database().GetPointer(View, token); }
  static BOOLEAN EFIAPI GetBool(UINTN token) { return static_cast<BOOLEAN>(Database().Get(View, token, 1)); }
  static UINTN EFIAPI GetSize(UINTN token) { return Database().GetSize(View, token); }
  static EFI_STATUS EFIAPI Set8(UINTN token, UINT8 value) { return Database().Set(View, token, 8, value); }
  static EFI_STATUS EFIAPI Set16(UINTN token, UINT16 value) { return Database().Set(View, token, 16, value); }
  static EFI_STATUS EFIAPI Set32(UINTN token, UINT32 value) { return Database().Set(View, token, 32, value); }
  static EFI_STATUS EFIAPI Set64(UINTN token, UINT64 value) { return Database().Set(View, token, 64, value); }

  static void Fill(PCD_ACCESS_TABLE& table) {
    table = {};
    table.SetSku = SetSku;
    table.Get8 = Get8;
    table.Get16 = Get16;
    table.Get32 = Get32;
    table.Get64 = Get64;
    table.GetPtr = GetPtr;
    table.GetBool = GetBool;
    table.GetSize = GetSize;
    table.Set8 = Set8;
    table.Set16 = Set16;
    table.Set32 = Set32;
    table.Set64 = Set64;
  }
};

}  // namespace

PcdDatabase::PcdDatabase(SimulatorErrorLog& errors) : errors_(errors) {
  std::vector<std::pair<UINTN, Token>> listed;
  for (const BOARD_TOKEN_RANGE& range : gBoardTokenRanges) {
    for (UINTN token = range.First; token <= range.Last; ++token) listed.push_back({token, Token{range.Width, 0, {}}});
  }
  // In token order; a token two ranges name takes the later range's width.
  std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  tokens_.reserve(listed.size());
  for (auto& entry : listed) {
    if (!tokens_.empty() && tokens_.back().first == entry.first) {
      tokens_.back() = std::move(entry);
    } else {
      tokens_.push_back(std::move(entry));
    }
  }
  Lookup(TOKEN_PCIE_WINDOW_BASE)->number = kDefaultPcieWindowBase;
  Lookup(TOKEN_PCIE_SEGMENT_TABLE)->buffer = EncodeSegmentTable({});
  Trampolines<PcdView::Ppi>::Fill(ppi_);
  Trampolines<PcdView::Protocol>::Fill(protocol_);
}

std::optional<BOARD_TOKEN_WIDTH> PcdDatabase::WidthOf(UINTN token) {
  for (const BOARD_TOKEN_RANGE& range : gBoardTokenRanges) {
    if (token >= range.First && token <= range.Last) return range.Width;
  }
  return std::nullopt;
}

const PcdDatabase::Token* PcdDatabase::Lookup(UINTN token) const {
  const auto entry = std::lower_bound(tokens_.begin(), tokens_.end(), token,
                                      [](const std::pair<UINTN, Token>& listed, UINTN wanted) { return listed.first < wanted; });
  return entry == tokens_.end() || entry->first != token ? nullptr : &entry->second;
}

PcdDatabase::Token* PcdDatabase::Lookup(UINTN token) {
  return const_cast<Token*>(static_cast<const PcdDatabase&>(*this).Lookup(token));
}

const PcdDatabase::Token& PcdDatabase::Defined(UINTN token) const {
  const Token* entry = Lookup(token);
  if (entry == nullptr) throw std::out_of_range("token " + std::to_string(token) + " is not defined");
  return *entry;
}

void PcdDatabase::SetNumber(UINTN token, uint64_t value) {
  Token* entry = Lookup(token);
  if (entry == nullptr || entry->width == BoardTokenWidthPointer) {
    throw ConfigurationError("token " + std::to_string(token) + " is not a 32- or 64-bit token");
  }
  if (entry->width == BoardTokenWidth32 && value > 0xFFFFFFFFu) {
    throw ConfigurationError("token " + std::to_string(token) + " is 32 bits wide");
  }
  entry->number = value;
}

void PcdDatabase::SetBuffer(UINTN token, std::vector<uint8_t> bytes) {
  Token* entry = Lookup(token);
  if (entry == nullptr || entry->width != BoardTokenWidthPointer) {
    throw ConfigurationError("token " + std::to_string(token) + " is not a pointer token");
  }
  entry->buffer = std::move(bytes);
}

uint64_t PcdDatabase::Number(UINTN token) const { return Defined(token).number; }

const std::vector<uint8_t>& PcdDatabase::Buffer(UINTN token) const { return Defined(token).buffer; }

PcdDatabase::Token* PcdDatabase::Find(PcdView view, UINTN token, const char* operation) {
  Token* entry = Lookup(token);
  if (entry == nullptr) {
    errors_.Report("pcd", std::string(ViewName(view)) + " " + operation + " of token " + std::to_string(token) +
                              ", which the board does not define");
    return nullptr;
  }
  return entry;
}

bool PcdDatabase::CheckWidth(PcdView view, const Token& entry, UINTN token, unsigned width_bits,
                             const char* operation) {
  if (entry.width != BoardTokenWidthPointer && WidthBits(entry.width) == width_bits) return true;
  const std::string actual = entry.width == BoardTokenWidthPointer ? "a pointer token"
                                                                   : std::to_string(WidthBits(entry.width)) + " bits wide";
  errors_.Report("pcd", std::string(ViewName(view)) + " " + operation + " of token " + std::to_string(token) +
                            ", which is " + actual);
  return false;
}

uint64_t PcdDatabase::Get(PcdView view, UINTN token, unsigned width_bits) {
  const std::string operation = std::to_string(width_bits) + "-bit read";
  Token* entry = Find(view, token, operation.c_str());
  if (entry == nullptr || !CheckWidth(view, *entry, token, width_bits, operation.c_str())) return 0;
  return entry->number;
}

void* PcdDatabase::GetPointer(PcdView view, UINTN token) {
  Token* entry = Find(view, token, "pointer read");
  if (entry == nullptr) return nullptr;
  if (entry->width != BoardTokenWidthPointer) {
    errors_.Report("pcd", std::string(ViewName(view)) + " pointer read of token " + std::to_string(token) +
                              ", which is a number");
    return nullptr;
  }
  return entry->buffer.data();
}

UINTN PcdDatabase::GetSize(PcdView view, UINTN token) {
  Token* entry = Find(view, token, "size read");
  if (entry == nullptr) return 0;
  return entry->width == BoardTokenWidthPointer ? entry->buffer.size() : WidthBits(entry->width) / 8;
}

EFI_STATUS PcdDatabase::Set(PcdView view, UINTN token, unsigned width_bits, uint64_t value) {
  const std::string operation = std::to_string(width_bits) + "-bit write";
  Token* entry = Find(view, token, operation.c_str());
  if (entry == nullptr) return EFI_NOT_FOUND;
  if (!CheckWidth(view, *entry, token, width_bits, operation.c_str())) return EFI_INVALID_PARAMETER;
  entry->number = value;
  writes_.push_back({view, token, value});
  return EFI_SUCCESS;
}

std::vector<uint8_t> EncodeSegmentTable(const std::vector<SegmentTableEntry>& entries) {
  std::vector<uint8_t> table(16 + 16 * entries.size(), 0);
  auto put = [&table](size_t offset, uint64_t value, unsigned bytes) {
    for (unsigned index = 0; index < bytes; ++index) table[offset + index] = static_cast<uint8_t>(value >> (8 * index));
  };
  table[0] = 'M';
  table[1] = 'C';
  table[2] = 'F';
  table[3] = 'G';
  put(4, entries.empty() ? 0 : table.size(), 4);
  for (size_t index = 0; index < entries.size(); ++index) {
    const size_t offset = 16 + 16 * index;
    put(offset, entries[index].base, 8);
    put(offset + 8, entries[index].segment, 2);
    table[offset + 10] = entries[index].start_bus;
    table[offset + 11] = entries[index].end_bus;
  }
  return table;
}

}  // namespace sim
