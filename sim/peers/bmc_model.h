#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "machine/simulator_errors.h"
#include "machine/virtual_clock.h"
#include "peers/external_bmc.h"

namespace sim {

enum class FirmwarePhase { Pei, Dxe };
const char* PhaseName(FirmwarePhase phase);

// IPMI completion codes the model answers with.
constexpr uint8_t kCompletionOk = 0x00;
constexpr uint8_t kCompletionNakOnWrite = 0x83;         // Master Write-Read: the target did not ACK
constexpr uint8_t kCompletionInvalidCommand = 0xC1;
constexpr uint8_t kCompletionRequestLengthInvalid = 0xC7;
constexpr uint8_t kCompletionInvalidDataField = 0xCC;
constexpr uint8_t kCompletionUnspecified = 0xFF;

struct BmcResponse {
  uint8_t completion;
  std::vector<uint8_t> data;  // without the completion code
};

// How the board's BMC behaves, as the board description scripts it.
struct BmcScript {
  bool present = true;
  // The read-back of item 0x51 answers 1 from this read-back on (counted over the whole boot) while
  // the item holds 1; never when empty.
  std::optional<unsigned> item51_confirm_after_reads = 1;
  // The first read-backs of item 0x51 in the boot get these answers, in order, whatever the item
  // holds (a busy BMC, an answer without data, a longer one); the ones after them are answered as
  // above. Every read-back counts towards the one that confirms.
  std::vector<BmcResponse> item51_read_back_answers = {};
  // Likewise for the item 0x51 writes (PEI's and DXE's alike), the phase marks (early, then ready
  // to boot) and the Master Write-Read requests: the first ones of the boot get these answers in
  // order; the model answers the ones after them.
  std::vector<BmcResponse> item51_write_answers = {};
  std::vector<BmcResponse> phase_mark_answers = {};
  std::vector<BmcResponse> i2c_write_answers = {};
  // The first N Master Write-Read requests after the scripted ones are not acknowledged on the
  // private bus.
  unsigned i2c_write_failures = 0;
  bool fail_every_command = false;
  // Another BMC answers instead of this model: an external simulator over its VM serial interface.
  std::optional<ExternalBmcAddress> external;
};

struct BmcMessage {
  FirmwarePhase phase;
  uint64_t time_us;
  uint8_t netfn;
  uint8_t lun;
  uint8_t cmd;
  std::vector<uint8_t> data;
  uint8_t completion;
  std::vector<uint8_t> response;
  uint8_t response_capacity;  // the caller's response buffer, as the request came with it
};

// The board's BMC as the host firmware talks to it: the OEM item store, the boot-phase mark, and
// Master Write-Read to the devices on its private I2C bus. Logs every request it receives.
class BmcModel {
 public:
  BmcModel(const VirtualClock& clock, SimulatorErrorLog& errors);
  ~BmcModel();
  BmcModel(const BmcModel&) = delete;
  BmcModel& operator=(const BmcModel&) = delete;

  void SetScript(const BmcScript& script) { script_ = script; }
  // A connection to the script's external BMC made before the boot, so that one that cannot be
  // reached is found while the inputs are checked; without one the model connects at the first request.
  void UseConnection(std::shared_ptr<ExternalBmc> connection) { external_ = std::move(connection); }
  // Called with every message as it arrives, to relate it to what else the machine did then.
  void SetObserver(std::function<void(const BmcMessage&)> observer) { observer_ = std::move(observer); }
  const BmcScript& Script() const { return script_; }

  // `response_capacity` is what the caller's transport will take back; the BMC answers regardless.
  BmcResponse Receive(FirmwarePhase phase, uint8_t netfn, uint8_t lun, uint8_t cmd, std::span<const uint8_t> data,
                      uint8_t response_capacity);

  const std::vector<BmcMessage>& Log() const { return log_; }
  std::optional<uint8_t> Item(uint8_t item) const;
  std::optional<uint8_t> LastPhaseMark() const { return phase_mark_; }
  // Register value last written to a device on the private bus, by (device address, register).
  std::optional<uint8_t> PrivateBusRegister(uint8_t device, uint8_t reg) const;

 private:
  BmcResponse Answer(uint8_t netfn, uint8_t cmd, std::span<const uint8_t> data);
  // The external BMC's answer; a failure to reach it is a simulator error and answers 0xFF.
  BmcResponse AnswerExternally(uint8_t netfn, uint8_t lun, uint8_t cmd, std::span<const uint8_t> data);
  BmcResponse AnswerOem(std::span<const uint8_t> data);
  BmcResponse AnswerMasterWriteRead(std::span<const uint8_t> data);

  const VirtualClock& clock_;
  SimulatorErrorLog& errors_;
  BmcScript script_;
  std::shared_ptr<ExternalBmc> external_;
  bool external_failed_ = false;  // after one failure the boot does not wait for the BMC again
  std::function<void(const BmcMessage&)> observer_;
  std::vector<BmcMessage> log_;
  std::map<uint8_t, uint8_t> items_;
  unsigned item51_reads_ = 0;
  unsigned item51_writes_ = 0;
  unsigned phase_marks_ = 0;
  unsigned i2c_writes_ = 0;
  unsigned i2c_writes_refused_ = 0;
  std::optional<uint8_t> phase_mark_;
  std::map<std::pair<uint8_t, uint8_t>, uint8_t> private_bus_;
};

// One line of bmc.log: phase, time, netfn, cmd, data, completion and the response buffer's capacity.
std::string FormatBmcMessage(const BmcMessage& message);
// What the message did in words, the answer's completion code by name and the response, and the
// request as ipmitool raw takes it: "write item 0x51 = 0: Normal; ipmitool raw 0x30 0x70 0xc2 ...".
std::string ExplainBmcMessage(const BmcMessage& message);

}  // namespace sim
