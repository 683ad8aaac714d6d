/*
 * Answers the IPMI requests the host firmware sends to the board's BMC and keeps a record of each
 * exchange. Receive is the entry point: it picks the external BMC, a blanket failure or the
 * built-in model, then logs the request with its answer and tells the observer. The built-in model
 * sends OEM commands to an item store and phase mark, and Master Write-Read to a map of private
 * bus registers. Scripted answers come first, chosen by counters that run on for the object's
 * lifetime, so the order of requests decides what each one gets.
 */
#include "peers/bmc_model.h"

#include "peers/bmc_names.h"

#include "bmc_messages.h"
#include "util/hex.h"

namespace sim {

const char* PhaseName(FirmwarePhase phase) { return phase == FirmwarePhase::Pei ? "pei" : "dxe"; }

BmcModel::BmcModel(const VirtualClock& clock, SimulatorErrorLog& errors) : clock_(clock), errors_(errors) {}

BmcModel::~BmcModel() = default;

BmcResponse BmcModel::Receive(FirmwarePhase phase, uint8_t netfn, uint8_t lun, uint8_t cmd,
                              std::span<const uint8_t> data, uint8_t response_capacity) {
  // An external BMC takes precedence over fail_every_command. Under either, the model's items,
  // counters and registers stay untouched.
  BmcResponse response = script_.external         ? AnswerExternally(netfn, lun, cmd, data)
                         : script_.fail_every_command ? BmcResponse{kCompletionUnspecified, {}}
                                                      : Answer(netfn, cmd, data);
  log_.push_back({phase, clock_.NowMicroseconds(), netfn, lun, cmd, {data.begin(), data.end()}, response.completion,
                  response.data, response_capacity});
  // Runs after the push, so the observer finds the message already in Log(). The reference is into
  // the vector and may dangle once a later request grows it.
  if (observer_) observer_(log_.back());
  return response;
}

BmcResponse BmcModel::AnswerExternally(uint8_t netfn, uint8_t lun, uint8_t cmd, std::span<const uint8_t> data) {
  if (external_failed_) return {kCompletionUnspecified, {}};
  // Empty only when UseConnection supplied no connection; one made here is kept for later
  // requests.
  if (!external_) {
    auto connected = ExternalBmc::Connect(*script_.external, kExternalBmcTimeout);
    if (auto* problem = std::get_if<std::string>(&connected)) {
      external_failed_ = true;
      errors_.Report("bmc", "bmc.external: " + *problem + "; expected ipmi_sim listening there with a VM serial interface");
      return {kCompletionUnspecified, {}};
    }
    external_ = std::move(std::get<std::unique_ptr<ExternalBmc>>(connected));
  }
  auto answer = external_->Exchange(netfn, lun, cmd, data);
  if (auto* problem = std::get_if<std::string>(&answer)) {
    external_failed_ = true;
    errors_.Report("bmc", "bmc.external: " + *problem);
    return {kCompletionUnspecified, {}};
  }
  return std::get<BmcResponse>(std::move(answer));
}

BmcResponse BmcModel::Answer(uint8_t netfn, uint8_t cmd, std::span<const uint8_t> data) {
  if (netfn == BMC_NETFN_OEM && cmd == BMC_CMD_OEM) return AnswerOem(data);
  if (netfn == IPMI_NETFN_APP && cmd == IPMI_CMD_MASTER_WRITE_READ) return AnswerMasterWriteRead(data);
  return {kCompletionInvalidCommand, {}};
}

BmcResponse BmcModel::AnswerOem(std::span<const uint8_t> data) {
  if (data.empty()) return {kCompletionRequestLengthInvalid, {}};
  switch (data[0]) {
    case BMC_OEM_ITEM_WRITE:  // C2 item 00 value 00
      // The counter sits last in the condition, so only item 0x51 writes advance it. A scripted
      // answer returns before the store, leaving the item as it was even if that answer reports
      // success.
      if (data.size() >= 2 && data[1] == BMC_ITEM_0x51 && ++item51_writes_ <= script_.item51_write_answers.size()) {
        return script_.item51_write_answers[item51_writes_ - 1];
      }
      if (data.size() < 4) return {kCompletionRequestLengthInvalid, {}};
      items_[data[1]] = data[3];
      return {kCompletionOk, {}};
    case BMC_OEM_ITEM_READ: {  // C3 item 00 ...
      if (data.size() < 3) return {kCompletionRequestLengthInvalid, {}};
      const uint8_t item = data[1];
      uint8_t value = items_.contains(item) ? items_[item] : 0;
      if (item == BMC_ITEM_0x51) {
        // The BMC takes a while to commit item 0x51; until then the read-back shows 0.
        ++item51_reads_;
        if (item51_reads_ <= script_.item51_read_back_answers.size()) {
          return script_.item51_read_back_answers[item51_reads_ - 1];
        }
        // Scripted read-backs have already advanced the count. With two scripted answers and a
        // confirm value of 3, the first read-back after them shows the stored value; with a
        // confirm value of 4 it still shows 0.
        const bool committed = script_.item51_confirm_after_reads && item51_reads_ >= *script_.item51_confirm_after_reads;
        if (!committed) value = 0;
      }
      return {kCompletionOk, {value}};
    }
    case BMC_OEM_PHASE_MARK:
      // Counted before the length check, so a short request uses up a scripted answer too. A
      // scripted answer leaves phase_mark_ unchanged.
      if (++phase_marks_ <= script_.phase_mark_answers.size()) return script_.phase_mark_answers[phase_marks_ - 1];
      if (data.size() < 2) return {kCompletionRequestLengthInvalid, {}};
      phase_mark_ = data[1];
      return {kCompletionOk, {}};
    default:
      return {kCompletionInvalidDataField, {}};
  }
}

BmcResponse BmcModel::AnswerMasterWriteRead(std::span<const uint8_t> data) {
  // bus id, target address (8-bit form), read count, bytes to write...
  if (++i2c_writes_ <= script_.i2c_write_answers.size()) return script_.i2c_write_answers[i2c_writes_ - 1];
  if (data.size() < 3) return {kCompletionRequestLengthInvalid, {}};
  const uint8_t device = data[1];
  const uint8_t read_count = data[2];
  const auto written = data.subspan(3);
  // Requests that only read are neither refused nor counted here. A refused write stores nothing.
  if (!written.empty() && i2c_writes_refused_ < script_.i2c_write_failures) {
    ++i2c_writes_refused_;
    return {kCompletionNakOnWrite, {}};
  }
  uint8_t reg = 0;
  if (!written.empty()) {
    // The first written byte selects the register and the rest go to consecutive ones: 10 AA BB
    // stores AA in 0x10 and BB in 0x11. The cast wraps past 0xFF to 0x00.
    reg = written[0];
    for (size_t index = 1; index < written.size(); ++index) {
      private_bus_[{device, static_cast<uint8_t>(reg + index - 1)}] = written[index];
    }
  }
  // Registers never written read as 0xFF. Reading starts at the register selected in this same
  // request, or at 0 if it wrote nothing, as no position is kept between requests.
  std::vector<uint8_t> read(read_count, 0xFF);
  for (uint8_t index = 0; index < read_count; ++index) {
    if (auto value = PrivateBusRegister(device, static_cast<uint8_t>(reg + index))) read[index] = *value;
  }
  return {kCompletionOk, read};
}

// Gives the stored value at once, without the read-back delay of item 0x51, and tells an item
// never written (empty) from one holding 0.
std::optional<uint8_t> BmcModel::Item(uint8_t item) const {
  auto entry = items_.find(item);
  if (entry == items_.end()) return std::nullopt;
  return entry->second;
}

std::optional<uint8_t> BmcModel::PrivateBusRegister(uint8_t device, uint8_t reg) const {
  auto entry = private_bus_.find({device, reg});
  if (entry == private_bus_.end()) return std::nullopt;
  return entry->second;
}

std::string FormatBmcMessage(const BmcMessage& message) {
  return std::string(PhaseName(message.phase)) + " " + std::to_string(message.time_us) + "us netfn=" +
         Hex(message.netfn, 2) + " cmd=" + Hex(message.cmd, 2) + " data=[" + ByteString(message.data) +
         "] completion=" + Hex(message.completion, 2) + " capacity=" + std::to_string(message.response_capacity);
}

std::string ExplainBmcMessage(const BmcMessage& message) {
  return BmcMessageName(message.netfn, message.cmd, message.data) + ": " +
         CompletionCodeName(message.netfn, message.cmd, message.completion) +
         (message.response.empty() ? "" : ", response [" + ByteString(message.response) + "]") + "; " +
         IpmitoolRaw(message.netfn, message.cmd, message.data);
}

}  // namespace sim
