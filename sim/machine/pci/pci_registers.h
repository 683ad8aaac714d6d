#pragma once

#include <cstdint>

// Configuration register offsets and values of the PCI and PCI Express Base Specifications that the
// simulated devices implement.
namespace sim::pci {

constexpr uint16_t kVendorId = 0x00;
constexpr uint16_t kDeviceId = 0x02;
constexpr uint16_t kCommand = 0x04;
constexpr uint16_t kStatus = 0x06;
constexpr uint16_t kRevisionId = 0x08;
constexpr uint16_t kClassCode = 0x09;  // 3 bytes: programming interface, sub-class, base class
constexpr uint16_t kCacheLineSize = 0x0C;
constexpr uint16_t kHeaderType = 0x0E;
constexpr uint16_t kBar0 = 0x10;
constexpr uint16_t kBar1 = 0x14;
constexpr uint16_t kCapabilitiesPointer = 0x34;
constexpr uint16_t kInterruptLine = 0x3C;
// Type 1 (bridge) header.
constexpr uint16_t kPrimaryBus = 0x18;
constexpr uint16_t kSecondaryBus = 0x19;
constexpr uint16_t kSubordinateBus = 0x1A;
constexpr uint16_t kSecondaryLatency = 0x1B;
constexpr uint16_t kIoBaseLimit = 0x1C;
constexpr uint16_t kSecondaryStatus = 0x1E;
constexpr uint16_t kMemoryBaseLimit = 0x20;
constexpr uint16_t kPrefetchableBaseLimit = 0x24;
constexpr uint16_t kPrefetchableBaseUpper = 0x28;
constexpr uint16_t kPrefetchableLimitUpper = 0x2C;
constexpr uint16_t kIoBaseLimitUpper = 0x30;
constexpr uint16_t kBridgeControl = 0x3E;
constexpr uint16_t kIioErrorControl = 0x18C;

constexpr uint16_t kCommandMemorySpace = 1u << 1;
constexpr uint16_t kCommandWritable = 0x0547;  // I/O, memory, bus master, parity response, SERR#, INTx disable
constexpr uint16_t kStatusCapabilitiesList = 1u << 4;
constexpr uint16_t kStatusWrite1Clear = 0xF900;  // master data parity, target/master aborts, SERR#, parity
// Bridge Control: parity response, SERR#, ISA, VGA, VGA 16-bit decode and Secondary Bus Reset on a
// PCI Express port; a PCI Express to PCI bridge adds the conventional bus's master-abort mode, fast
// back-to-back and discard timer bits. Bits 12 to 15 are reserved everywhere.
constexpr uint16_t kBridgeControlPortWritable = 0x005F;
constexpr uint16_t kBridgeControlPciWritable = 0x0BFF;
constexpr uint16_t kBridgeControlDiscardTimerStatus = 1u << 10;  // write 1 to clear
constexpr uint16_t kBridgeControlSecondaryBusReset = 1u << 6;
constexpr uint8_t kHeaderTypeBridge = 0x01;
constexpr uint8_t kHeaderTypeMultiFunction = 0x80;
constexpr uint32_t kClassPciBridge = 0x060400;

constexpr uint8_t kCapabilityIdPciExpress = 0x10;
constexpr uint16_t kExtendedCapabilityIdAer = 0x0001;
constexpr uint16_t kExtendedCapabilitiesStart = 0x100;

// PCI Express capability, relative to the capability.
constexpr uint16_t kPcieCapabilities = 0x02;
constexpr uint16_t kDeviceCapabilities = 0x04;
constexpr uint16_t kDeviceControl = 0x08;
constexpr uint16_t kDeviceStatus = 0x0A;
constexpr uint16_t kLinkCapabilities = 0x0C;
constexpr uint16_t kLinkControl = 0x10;
constexpr uint16_t kLinkStatus = 0x12;
constexpr uint16_t kSlotCapabilities = 0x14;
constexpr uint16_t kSlotControl = 0x18;
constexpr uint16_t kSlotStatus = 0x1A;
constexpr uint16_t kRootControl = 0x1C;
constexpr uint16_t kRootCapabilities = 0x1E;
constexpr uint16_t kRootStatus = 0x20;
constexpr uint16_t kDeviceControl2 = 0x28;
constexpr uint16_t kLinkControl2 = 0x30;
constexpr uint8_t kPciExpressCapabilitySize = 0x3C;

enum PortType : uint8_t {
  kPortEndpoint = 0,
  kPortRootPort = 4,
  kPortSwitchUpstream = 5,
  kPortSwitchDownstream = 6,
  kPortPcieToPciBridge = 7,
  kPortRootComplexIntegrated = 9,
};

constexpr uint16_t kPcieCapSlotImplemented = 1u << 8;
constexpr uint32_t kLinkCapDllActiveReporting = 1u << 20;
constexpr uint16_t kLinkControlLinkDisable = 1u << 4;
constexpr uint16_t kLinkStatusWidthShift = 4;
constexpr uint16_t kLinkStatusWidthMask = 0x3F << kLinkStatusWidthShift;
constexpr uint16_t kLinkStatusDllActive = 1u << 13;
constexpr uint32_t kSlotCapPowerController = 1u << 1;
constexpr uint32_t kSlotCapPowerIndicator = 1u << 4;
constexpr uint32_t kSlotCapHotPlugCapable = 1u << 6;
constexpr uint32_t kSlotCapNoCommandCompleted = 1u << 18;
constexpr uint16_t kSlotControlIndicatorShift = 8;
constexpr uint16_t kSlotControlIndicatorMask = 0x3 << kSlotControlIndicatorShift;
constexpr uint16_t kSlotControlPowerOff = 1u << 10;
constexpr uint16_t kSlotStatusCommandCompleted = 1u << 4;
constexpr uint16_t kSlotStatusPresence = 1u << 6;
constexpr uint16_t kSlotStatusDllStateChanged = 1u << 8;
constexpr uint8_t kIndicatorOn = 1;
constexpr uint8_t kIndicatorBlink = 2;
constexpr uint8_t kIndicatorOff = 3;

// Advanced Error Reporting, relative to the capability.
constexpr uint16_t kUncorrectableStatus = 0x04;
constexpr uint16_t kUncorrectableMask = 0x08;
constexpr uint16_t kUncorrectableSeverity = 0x0C;
constexpr uint16_t kCorrectableStatus = 0x10;
constexpr uint16_t kCorrectableMask = 0x14;
constexpr uint16_t kAerControl = 0x18;
constexpr uint16_t kRootErrorCommand = 0x2C;
constexpr uint16_t kRootErrorStatus = 0x30;
constexpr uint16_t kAerRootPortSize = 0x38;
constexpr uint16_t kAerSize = 0x2C;
constexpr uint32_t kUncorrectableErrors = 0x03FFF030;
constexpr uint32_t kCorrectableErrors = 0x0000F1C1;

}  // namespace sim::pci
