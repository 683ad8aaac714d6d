// The PEI side of the PI specification, as far as the board's PEI module uses it: the PEI services
// table, PPI and notification descriptors, HOBs and the read-only variable PPI. The PEI module is
// 32-bit; every layout is pinned for both pointer widths.
#pragma once

#include "uefi_status.h"
#include "uefi_system_table.h"

struct EFI_PEI_SERVICES;
struct EFI_PEI_NOTIFY_DESCRIPTOR;

// A PPI installed or asked for; a list of them ends with the descriptor that has TERMINATE_LIST.
struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID *Guid;
  VOID *Ppi;
};

typedef EFI_STATUS(EFIAPI *EFI_PEIM_NOTIFY_ENTRY_POINT)(EFI_PEI_SERVICES **PeiServices,
                                                        EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);

struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID *Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};

constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x00000020;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH = 0x00000040;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES = 0x00000060;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_PPI_DESCRIPTOR *PpiList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REINSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices, const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                  const EFI_PEI_PPI_DESCRIPTOR *NewPpi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(const EFI_PEI_SERVICES **PeiServices, const EFI_GUID *Guid, UINTN Instance,
                                               EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_NOTIFY_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                               const EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_HOB_LIST)(const EFI_PEI_SERVICES **PeiServices, VOID **HobList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_CREATE_HOB)(const EFI_PEI_SERVICES **PeiServices, UINT16 Type, UINT16 Length, VOID **Hob);
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_PAGES)(const EFI_PEI_SERVICES **PeiServices, EFI_MEMORY_TYPE MemoryType,
                                                   UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_POOL)(const EFI_PEI_SERVICES **PeiServices, UINTN Size, VOID **Buffer);

struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  VOID *GetBootMode;
  VOID *SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  VOID *FfsFindNextVolume;
  VOID *FfsFindNextFile;
  VOID *FfsFindSectionData;
  VOID *InstallPeiMemory;
  EFI_PEI_ALLOCATE_PAGES AllocatePages;
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  VOID *CopyMem;
  VOID *SetMem;
  VOID *ReportStatusCode;
  VOID *ResetSystem;
  VOID *CpuIo;
  VOID *PciCfg;
  VOID *FfsFindFileByName;
  VOID *FfsGetFileInfo;
  VOID *FfsGetVolumeInfo;
  VOID *RegisterForShadow;
  VOID *FindSectionData3;
  VOID *FfsGetFileInfo2;
  VOID *ResetSystem2;
  VOID *FreePages;
};

constexpr UINT64 PEI_SERVICES_SIGNATURE = 0x5652455320494550ULL;  // "PEI SERV"

// HOBs: a generic header; a GUID extension HOB carries the GUID and then its data.
struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

// The read-only variable PPI.
struct EFI_PEI_READ_ONLY_VARIABLE2_PPI;
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_VARIABLE2)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, const CHAR16 *VariableName,
                                                  const EFI_GUID *VariableGuid, UINT32 *Attributes, UINTN *DataSize,
                                                  VOID *Data);
struct EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_PEI_GET_VARIABLE2 GetVariable;
  VOID *NextVariableName;
};

static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);
#if defined(__i386__)
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12);
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 12);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, InstallPpi) == 0x18);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, LocatePpi) == 0x20);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, NotifyPpi) == 0x24);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, CreateHob) == 0x34);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, AllocatePages) == 0x48);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, AllocatePool) == 0x4C);
#elif defined(__x86_64__)
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 24);
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 24);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, InstallPpi) == 0x18);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, LocatePpi) == 0x28);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, NotifyPpi) == 0x30);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, CreateHob) == 0x50);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, AllocatePages) == 0x78);
static_assert(BOARD_OFFSET_OF(EFI_PEI_SERVICES, AllocatePool) == 0x80);
#endif
