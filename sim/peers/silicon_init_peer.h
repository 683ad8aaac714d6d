#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/pei_core.h"
#include "host_data.h"
#include "machine/physical_address_space.h"
#include "machine/simulator_errors.h"
#include "pei_board_hook_table.h"
#include "register_address.h"
#include "riser_bifurcation_ppi.h"

namespace sim {

// Split codes of sockets 0 and 1, port groups 0 to 4.
using SplitCodes = std::array<std::array<uint8_t, IIO_CONFIG_PORT_GROUPS>, 2>;

// The fields of the silicon's host data record that the register-access service reads.
struct HostDataConfig {
  std::array<uint64_t, HOST_DATA_SOCKETS> pcie_base{};  // by segment (PCI Express) or socket (CSR)
  std::array<std::array<uint8_t, HOST_DATA_BUS_SLOTS>, HOST_DATA_SOCKETS> bus_numbers{};
  uint8_t cpu_type = 0;
  uint32_t socket_present = 0x3;
  uint32_t fpga_present = 0;
  uint8_t instances_per_group = 2;
  uint8_t cache_enable = 1;
};

// Another module's riser PPI: present or not, and what its adjust operation writes into the
// configuration record (unset entries are left alone).
struct RiserConfig {
  bool present = false;
  std::array<std::array<std::optional<uint8_t>, IIO_CONFIG_PORT_GROUPS>, 2> set_split{};
};

// A register-access call the silicon code makes at the end of its work: the operation (the table's
// row), the record, and the caller's buffer and masks.
struct RegisterAccessRequest {
  enum class Operation { Address, Read, Write, Modify };
  Operation operation = Operation::Read;
  REGISTER_ADDRESS record{};        // word 3 is filled in at the call when `host` is set
  bool host = false;                // pass the host data record
  size_t buffer_size = 8;           // read and write: the buffer the caller hands over
  std::vector<uint8_t> data;        // write: the buffer's contents
  std::optional<std::vector<uint8_t>> and_mask;  // modify; null: no mask
  std::optional<std::vector<uint8_t>> or_mask;
};

struct SiliconConfig {
  SplitCodes split_codes = [] {
    SplitCodes codes;
    for (auto& socket : codes) socket.fill(IIO_SPLIT_UNSET);
    return codes;
  }();
  RiserConfig riser;
  std::optional<HostDataConfig> host_data = HostDataConfig{};
  std::vector<RegisterAccessRequest> register_accesses;
  // How often the silicon code calls the IIO configuration hook with its record: reference code
  // that re-runs its IIO initialisation calls it again.
  unsigned iio_hook_calls = 1;
};

// One call the board's code made to the riser PPI.
struct RiserCall {
  std::string operation;  // "prepare", "adjust", "finish"
  std::vector<RISER_SLOT_RECORD> slots;  // prepare and finish
  uint64_t zeros = 0;                    // prepare and finish: the three arguments OR-ed (0 when all are 0)
  std::array<uint8_t, 6> copies{};       // adjust: groups 0, 1, 2 for sockets 0 and 1
};

// The answers of the hook table's fixed slots, as the silicon initialisation received them.
struct HookAnswers {
  std::vector<unsigned> null_slots;
  bool slot0 = false;
  std::array<uint8_t, 4> slot3_settings{};
  uint8_t slot3_enable = 0;
  uint32_t slot3_result = 0;
  bool slot4 = false;
  uint32_t socket_link_count = 0;
  std::vector<uint8_t> socket_links;  // the entries the answer points at
  uint32_t socket_links_result = 0;
  std::array<uint8_t, 5> slot6_settings{};
  uint32_t slot6_result = 0;
  EFI_STATUS iio_config_status = EFI_SUCCESS;  // of the last call
  unsigned iio_config_calls = 0;
};

// What the silicon initialisation saw of the board's code.
struct SiliconRun {
  bool hook_table_found = false;
  HookAnswers hooks;
  SplitCodes before{};  // what the record held when slot 7 was first called
  SplitCodes after{};   // and after its last call
  std::vector<RiserCall> riser_calls;
  std::optional<uint32_t> host_data_address;  // where the record lies, once placed
  std::optional<uint8_t> board_flags;  // the last board flags HOB's byte
};

// The PEI silicon initialisation as far as the board's module meets it: it places the host data
// record in permanent memory, builds the IIO configuration record from the board's split codes,
// finds the board's hook table PPI, calls every hook there is, and reads the board flags HOB.
// Beside it, the riser PPI another module provides.
class SiliconInitPeer {
 public:
  // The configuration record's size: the split codes lie near its end.
  static constexpr size_t kIioConfigRecordSize = 0x4C0;

  SiliconInitPeer(PeiCore& pei, PhysicalAddressSpace& memory, CostLedger& costs, SimulatorErrorLog& errors);
  SiliconInitPeer(const SiliconInitPeer&) = delete;
  SiliconInitPeer& operator=(const SiliconInitPeer&) = delete;

  void Configure(const SiliconConfig& config) { config_ = config; }
  const SiliconConfig& Config() const { return config_; }
  // Installs the riser PPI when the board has one (it belongs to a module that runs before); says
  // whether it did.
  bool InstallRiserPpi();
  void Run();
  const SiliconRun& Result() const { return run_; }

  // The riser PPI's operations, behind its trampolines.
  void RecordSlots(const char* operation, const EFI_PEI_SERVICES** services, UINTN zero1, UINTN zero2, UINTN zero3,
                   const RISER_SLOT_RECORD* slots, UINTN count);
  void Adjust(UINT8* record, const UINT8* group0, const UINT8* group1, const UINT8* group2);

 // Places the host data record in permanent memory (Run does it first); tools that only translate
  // addresses call it alone.
  void PlaceHostData();

 private:
  void CallFixedHooks(const PEI_BOARD_HOOK_TABLE& table);
  void CallIioConfigHook(const PEI_BOARD_HOOK_TABLE& table);
  SplitCodes ReadSplitCodes() const;
  void ReadBoardFlags();

  PeiCore& pei_;
  PhysicalAddressSpace& memory_;
  CostLedger& costs_;
  SimulatorErrorLog& errors_;
  SiliconConfig config_;
  SiliconRun run_;
  RISER_BIFURCATION_PPI riser_ppi_{};
  std::array<uint8_t, kIioConfigRecordSize> record_{};
};

}  // namespace sim
