// Base types of the UEFI and PI specifications, written for both pointer widths: the PEI module is
// 32-bit, the DXE and SMM drivers are 64-bit. Nothing here includes a system header, so module code
// compiles without a C++ runtime or standard library.
#pragma once

typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef unsigned long long UINT64;
typedef signed char INT8;
typedef short INT16;
typedef int INT32;
typedef long long INT64;
typedef __UINTPTR_TYPE__ UINTN;
typedef __INTPTR_TYPE__ INTN;
typedef UINT8 BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;  // UCS-2
typedef void VOID;

static_assert(sizeof(UINT64) == 8 && sizeof(UINT32) == 4 && sizeof(UINT16) == 2);
static_assert(sizeof(UINTN) == sizeof(VOID *));
static_assert(sizeof(CHAR16) == 2);

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

// Variable argument lists, from the compiler itself (no system header).
typedef __builtin_va_list VA_LIST;
#define VA_START(List, LastNamed) __builtin_va_start(List, LastNamed)
#define VA_ARG(List, Type) __builtin_va_arg(List, Type)
#define VA_END(List) __builtin_va_end(List)

typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;

// Interfaces called through a service table use the UEFI calling convention: Microsoft x64 on
// 64-bit x86, the C convention on IA-32. The host build keeps it, so a mismatch cannot compile.
#if defined(__x86_64__)
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

inline BOOLEAN CompareGuid(const EFI_GUID *Left, const EFI_GUID *Right) {
  const UINT8 *LeftBytes = reinterpret_cast<const UINT8 *>(Left);
  const UINT8 *RightBytes = reinterpret_cast<const UINT8 *>(Right);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (LeftBytes[Index] != RightBytes[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

#define BOARD_OFFSET_OF(Type, Member) __builtin_offsetof(Type, Member)
