// The BMC's answers, as the IPMI transport hands them to both modules: the PEI handshake (the early
// mark, the I2C write's retries, the item's write and read-back passes, once from the transport's
// notification and once more as the board's IIO hook runs them) and the DXE ready-to-boot pair.
// Every answer's status, completion code, length (0 to 255, past the buffer included) and bytes
// come from the input, from a transport that keeps its contract (an answer too long for the buffer
// is not delivered: EFI_BUFFER_TOO_SMALL and the length it needed) or from one that does not (it
// fills what it was offered and reports any length, with any status). The Setup variable the
// handshake reads is fuzzed too. Whatever they hold:
// - no send offers more than the 32-byte buffer (under ASan the transport fills all it is offered),
// - exactly the specified messages go out, in the specified order, with LUN 0 and their lengths,
// - the I2C write is tried at most five times and the item at most sixteen passes, each loop
//   ending exactly where an answer that fits the buffer lets it (the reference below),
// - the I2C value follows Setup byte 17 as the variable service returned it,
// - a retry offers what the attempt before left, never more than the buffer.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "active_machine.h"
#include "bmc_messages.h"
#include "board/board_parser.h"
#include "board/machine_builder.h"
#include "board_guids.h"
#include "board_hooks_pei.h"
#include "board_policy/board_hooks_dxe.h"
#include "boot/boot_session.h"
#include "boot/dxe_driver.h"
#include "fuzz_support.h"
#include "ipmi_transport.h"
#include "machine.h"
#include "util/hex.h"

namespace {

constexpr const char* kTarget = "BMC answers";
constexpr size_t kSetupSize = 341;
constexpr size_t kSetupByteI2c = 17;
constexpr unsigned kI2cAttempts = 5;
constexpr unsigned kItemPasses = 16;

struct Sent {
  UINT8 netfn, lun, command;
  std::vector<uint8_t> data;
  unsigned capacity;
  // What the transport made of it, for the reference.
  EFI_STATUS status;
  unsigned length;   // the response length it reported
  int first_byte;    // the first byte it delivered, or -1
};

// The transport's answers, taken from the input as the modules send.
struct FuzzedTransport {
  IPMI_TRANSPORT record{1, 0, nullptr};
  fuzz::InputReader* input = nullptr;
  std::vector<Sent> sent;
};
FuzzedTransport ppi_transport, protocol_transport;

EFI_STATUS EFIAPI FuzzedSend(IPMI_TRANSPORT* self, UINT8 netfn, UINT8 lun, UINT8 command, const UINT8* request,
                             UINT8 request_size, UINT8* response, UINT8* response_length) {
  FuzzedTransport& transport = self == &ppi_transport.record ? ppi_transport : protocol_transport;
  if (self != &ppi_transport.record && self != &protocol_transport.record) {
    fuzz::PropertyBroken(kTarget, "SendCommand was not handed the transport's own interface");
  }
  fuzz::InputReader& input = *transport.input;
  Sent sent{netfn, lun, command, {request, request + request_size}, *response_length, EFI_SUCCESS, 0, -1};
  if (sent.capacity > BMC_RESPONSE_CAPACITY) {
    fuzz::PropertyBroken(kTarget, "a send offered " + std::to_string(sent.capacity) + " bytes of a 32-byte buffer");
  }
  const uint8_t kind = input.Take<uint8_t>();
  const uint8_t completion = input.Take<uint8_t>();
  const unsigned length = input.Take<uint8_t>();
  transport.record.CompletionCode = completion;
  if (kind % 4 != 3) {
    // As a transport keeps its contract: an answer that does not fit is not delivered at all.
    sent.length = length;
    if (length > sent.capacity) {
      sent.status = EFI_BUFFER_TOO_SMALL;
    } else {
      const std::span<const uint8_t> bytes = input.TakeBytes(length);
      for (unsigned index = 0; index < length; ++index) response[index] = index < bytes.size() ? bytes[index] : 0;
      if (length > 0) sent.first_byte = response[0];
      sent.status = completion == 0 ? EFI_SUCCESS : EFI_DEVICE_ERROR;
    }
  } else {
    // As a broken one: it fills what it was offered and reports any length, with any status.
    const std::span<const uint8_t> bytes = input.TakeBytes(sent.capacity);
    for (unsigned index = 0; index < sent.capacity; ++index) response[index] = index < bytes.size() ? bytes[index] : 0;
    if (sent.capacity > 0) sent.first_byte = response[0];
    sent.length = length;
    const uint8_t status = input.Take<uint8_t>();
    sent.status = status % 2 == 0 ? EFI_SUCCESS : (0x8000000000000000ULL | (status >> 1));
  }
  *response_length = static_cast<UINT8>(sent.length);
  transport.sent.push_back(sent);
  return sent.status;
}

// The Setup variable the PEI handshake reads, as the variable service keeps its contract.
struct FuzzedVariable {
  EFI_PEI_READ_ONLY_VARIABLE2_PPI ppi{};
  bool present = true;
  std::vector<uint8_t> bytes;
  bool read = false;
  bool delivered = false;
} setup_variable;

EFI_STATUS EFIAPI FuzzedGetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI*, const CHAR16* name, const EFI_GUID* guid,
                                    UINT32*, UINTN* size, VOID* data) {
  static const char16_t kSetup[] = u"Setup";
  for (size_t index = 0; index < std::size(kSetup); ++index) {
    if (name[index] != kSetup[index]) fuzz::PropertyBroken(kTarget, "a variable other than Setup was read");
  }
  if (*guid != gSetupVariableGuid) fuzz::PropertyBroken(kTarget, "the Setup variable was asked for under another GUID");
  if (*size != kSetupSize) fuzz::PropertyBroken(kTarget, "the Setup variable was read into " + std::to_string(*size) + " bytes");
  setup_variable.read = true;
  if (!setup_variable.present) return EFI_NOT_FOUND;
  const size_t capacity = *size;
  *size = setup_variable.bytes.size();
  if (setup_variable.bytes.size() > capacity) return EFI_BUFFER_TOO_SMALL;
  std::copy(setup_variable.bytes.begin(), setup_variable.bytes.end(), static_cast<uint8_t*>(data));
  setup_variable.delivered = true;
  return EFI_SUCCESS;
}

struct AnswersMachine {
  AnswersMachine()
      : board(sim::ParseBoardText(R"({"name": "bmc-fuzz", "bmc": {"present": false}, "boot": {"variable_ppi": "never"}})",
                                  "bmc-fuzz.json")) {
    sim::ConfigureMachine(machine, board);
    const sim::ActiveMachine running(machine);
    ppi_transport.record.SendCommand = FuzzedSend;
    protocol_transport.record.SendCommand = FuzzedSend;
    setup_variable.ppi.GetVariable = FuzzedGetVariable;
    machine.Pei().InstallPlatformPpi(gIpmiTransportPpiGuid, &ppi_transport.record);
    machine.Pei().InstallPlatformPpi(gReadOnlyVariablePpiGuid, &setup_variable.ppi);
    sim::InstallDxePlatformProtocols(machine, board);
    machine.Uefi().InstallProtocol(gIpmiTransportProtocolGuid, &protocol_transport.record);
    if (sim::DxeDriverImage::LoadAndStart(machine) != EFI_SUCCESS) fuzz::PropertyBroken(kTarget, "the driver did not start");
    driver_state = gBoardHooksDxe;
  }
  sim::BoardDescription board;
  sim::Machine machine;
  BOARD_HOOKS_DXE_STATE driver_state;
};

bool AnswerFits(const Sent& sent) { return !EFI_ERROR(sent.status) && sent.length <= BMC_RESPONSE_CAPACITY; }

// Holds each send against the message that must come next.
class Expected {
 public:
  Expected(const std::vector<Sent>& sent, const char* phase) : sent_(sent), phase_(phase) {}

  const Sent& Next(const BMC_MESSAGE& message, const std::vector<uint8_t>& data, unsigned capacity, size_t compared) {
    if (index_ == sent_.size()) Broken("a message is missing");
    const Sent& sent = sent_[index_++];
    if (sent.netfn != message.NetFunction || sent.command != message.Command || sent.lun != BMC_LUN ||
        sent.data.size() != message.Length || !std::equal(data.begin(), data.begin() + compared, sent.data.begin())) {
      Broken("message " + std::to_string(index_) + " is not the one due: netfn " + sim::Hex(sent.netfn, 2) + " cmd " +
             sim::Hex(sent.command, 2) + ", " + std::to_string(sent.data.size()) + " bytes");
    }
    if (sent.capacity != capacity) {
      Broken("message " + std::to_string(index_) + " offered " + std::to_string(sent.capacity) + " bytes, not " +
             std::to_string(capacity));
    }
    return sent;
  }
  void End() {
    if (index_ != sent_.size()) Broken(std::to_string(sent_.size() - index_) + " messages more than due");
  }
  // The item's passes: write, read-back, until a read-back that fits brings 1.
  void ItemPasses() {
    const std::vector<uint8_t> write(gBmcItem51WriteOne.Data, gBmcItem51WriteOne.Data + 5);
    const std::vector<uint8_t> read_back(gBmcItem51ReadBack.Data, gBmcItem51ReadBack.Data + 5);
    for (unsigned pass = 0; pass < kItemPasses; ++pass) {
      if (!AnswerFits(Next(gBmcItem51WriteOne, write, BMC_RESPONSE_CAPACITY, 5))) continue;
      // Only the first three bytes of the read-back are defined.
      const Sent& answer = Next(gBmcItem51ReadBack, read_back, BMC_RESPONSE_CAPACITY, 3);
      if (AnswerFits(answer) && answer.length >= 1 && answer.first_byte == BMC_ITEM_CONFIRMED) return;
    }
  }

 private:
  [[noreturn]] void Broken(const std::string& what) { fuzz::PropertyBroken(kTarget, std::string(phase_) + ": " + what); }
  const std::vector<Sent>& sent_;
  const char* phase_;
  size_t index_ = 0;
};

// The machine keeps a record of every event, stall and message of its boot, so it is built afresh
// after a few thousand cases: a long run's memory stays bounded.
constexpr unsigned kCasesPerMachine = 4096;

AnswersMachine& MachineForNextCase() {
  static std::unique_ptr<AnswersMachine> fuzzed;
  static unsigned cases = 0;
  if (!fuzzed || ++cases == kCasesPerMachine) {
    fuzzed.reset();
    fuzzed = std::make_unique<AnswersMachine>();
    cases = 0;
  }
  return *fuzzed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AnswersMachine& fuzzed = MachineForNextCase();
  sim::Machine& machine = fuzzed.machine;
  const sim::ActiveMachine running(machine);
  fuzz::InputReader input(data, size);

  setup_variable.present = input.Take<uint8_t>() % 8 != 0;
  setup_variable.bytes.assign(input.Take<uint16_t>() % 1024, 0);
  if (setup_variable.bytes.size() > kSetupByteI2c) setup_variable.bytes[kSetupByteI2c] = input.Take<uint8_t>();
  setup_variable.read = setup_variable.delivered = false;
  ppi_transport.sent.clear();
  protocol_transport.sent.clear();
  ppi_transport.input = protocol_transport.input = &input;

  OnIpmiTransportReady(const_cast<EFI_PEI_SERVICES**>(machine.Pei().Services()), nullptr, nullptr);
  WriteAndConfirmBmcItem();  // as the board's IIO hook begins

  gBoardHooksDxe = fuzzed.driver_state;
  EFI_EVENT event = nullptr;
  machine.Uefi().SystemTable()->BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, nullptr, &event);
  OnReadyToBoot(event, nullptr);

  // PEI: the mark, the I2C write's attempts, and the item's passes twice.
  if (!setup_variable.read) fuzz::PropertyBroken(kTarget, "the Setup variable was not read");
  const bool setup_on = setup_variable.delivered && setup_variable.bytes.size() > kSetupByteI2c &&
                        setup_variable.bytes[kSetupByteI2c] != 0;
  std::vector<uint8_t> i2c(gBmcI2cRegisterWrite.Data, gBmcI2cRegisterWrite.Data + 5);
  i2c[BMC_I2C_VALUE_INDEX] = setup_on ? BMC_I2C_VALUE_SETUP_ON : BMC_I2C_VALUE_SETUP_OFF;
  Expected pei(ppi_transport.sent, "PEI");
  pei.Next(gBmcPhaseMarkEarly, {gBmcPhaseMarkEarly.Data, gBmcPhaseMarkEarly.Data + 2}, BMC_RESPONSE_CAPACITY, 2);
  unsigned offered = BMC_RESPONSE_CAPACITY;
  for (unsigned attempt = 0; attempt < kI2cAttempts; ++attempt) {
    const Sent& answer = pei.Next(gBmcI2cRegisterWrite, i2c, offered, 5);
    if (AnswerFits(answer)) break;
    offered = answer.length < BMC_RESPONSE_CAPACITY ? answer.length : BMC_RESPONSE_CAPACITY;
  }
  pei.ItemPasses();
  pei.ItemPasses();
  pei.End();

  // DXE: the item written 0, then the ready-to-boot mark, each offering the whole buffer.
  Expected dxe(protocol_transport.sent, "DXE");
  dxe.Next(gBmcItem51WriteZero, {gBmcItem51WriteZero.Data, gBmcItem51WriteZero.Data + 5}, BMC_RESPONSE_CAPACITY, 5);
  dxe.Next(gBmcPhaseMarkReadyToBoot, {gBmcPhaseMarkReadyToBoot.Data, gBmcPhaseMarkReadyToBoot.Data + 2},
           BMC_RESPONSE_CAPACITY, 2);
  dxe.End();
  machine.Errors().Clear();
  return 0;
}
