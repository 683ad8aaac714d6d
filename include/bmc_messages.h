// Every message the board's firmware sends to the BMC, as data shared by the PEI module, the DXE
// driver and the BMC model that answers them.
#pragma once

#include "uefi_base_types.h"

constexpr UINT8 IPMI_NETFN_APP = 0x06;
constexpr UINT8 IPMI_CMD_MASTER_WRITE_READ = 0x52;
constexpr UINT8 BMC_NETFN_OEM = 0x30;
constexpr UINT8 BMC_CMD_OEM = 0x70;

// First data byte of the OEM command.
constexpr UINT8 BMC_OEM_ITEM_WRITE = 0xC2;
constexpr UINT8 BMC_OEM_ITEM_READ = 0xC3;
constexpr UINT8 BMC_OEM_PHASE_MARK = 0xDF;

constexpr UINT8 BMC_ITEM_0x51 = 0x51;
constexpr UINT8 BMC_PHASE_EARLY = 0x00;
constexpr UINT8 BMC_PHASE_READY_TO_BOOT = 0x01;

// Master Write-Read on the BMC's private bus: channel 0, bus id 6, private (0x0D), device 0x62.
constexpr UINT8 BMC_PRIVATE_BUS = 0x0D;
constexpr UINT8 BMC_PRIVATE_DEVICE = 0x62;
constexpr UINT8 BMC_PRIVATE_REGISTER = 0x0F;
constexpr UINT8 BMC_I2C_VALUE_SETUP_OFF = 0x26;  // Setup byte 17 is 0 or unreadable
constexpr UINT8 BMC_I2C_VALUE_SETUP_ON = 0x00;
constexpr UINTN BMC_I2C_VALUE_INDEX = 4;

// Every message uses LUN 0 and a response buffer of this many bytes.
constexpr UINT8 BMC_LUN = 0;
constexpr UINT8 BMC_RESPONSE_CAPACITY = 0x20;
// A read-back of an item is confirmed when byte 0 of the response is this.
constexpr UINT8 BMC_ITEM_CONFIRMED = 1;

constexpr UINTN BMC_MESSAGE_MAX_DATA = 5;

struct BMC_MESSAGE {
  UINT8 NetFunction;
  UINT8 Command;
  UINT8 Length;
  UINT8 Data[BMC_MESSAGE_MAX_DATA];
};

inline constexpr BMC_MESSAGE gBmcItem51WriteOne = {BMC_NETFN_OEM, BMC_CMD_OEM, 5, {BMC_OEM_ITEM_WRITE, BMC_ITEM_0x51, 0x00, 0x01, 0x00}};
// Only the first three bytes of the read-back carry meaning; the last two are sent as zero.
inline constexpr BMC_MESSAGE gBmcItem51ReadBack = {BMC_NETFN_OEM, BMC_CMD_OEM, 5, {BMC_OEM_ITEM_READ, BMC_ITEM_0x51, 0x00, 0x00, 0x00}};
inline constexpr BMC_MESSAGE gBmcItem51WriteZero = {BMC_NETFN_OEM, BMC_CMD_OEM, 5, {BMC_OEM_ITEM_WRITE, BMC_ITEM_0x51, 0x00, 0x00, 0x00}};
inline constexpr BMC_MESSAGE gBmcPhaseMarkEarly = {BMC_NETFN_OEM, BMC_CMD_OEM, 2, {BMC_OEM_PHASE_MARK, BMC_PHASE_EARLY}};
inline constexpr BMC_MESSAGE gBmcPhaseMarkReadyToBoot = {BMC_NETFN_OEM, BMC_CMD_OEM, 2, {BMC_OEM_PHASE_MARK, BMC_PHASE_READY_TO_BOOT}};
// The value byte (index BMC_I2C_VALUE_INDEX) is filled in by the sender.
inline constexpr BMC_MESSAGE gBmcI2cRegisterWrite = {IPMI_NETFN_APP, IPMI_CMD_MASTER_WRITE_READ, 5, {BMC_PRIVATE_BUS, BMC_PRIVATE_DEVICE, 0x00, BMC_PRIVATE_REGISTER, 0x00}};
