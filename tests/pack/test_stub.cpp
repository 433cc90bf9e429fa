// A small stub for the packer's image writer: prints the content of its region section, found
// through its own in-memory headers, to standard output, byte for byte. Exits 2 when the linked
// placeholder no longer starts that section (the writer moved it), 3 when there is no such section.
#include <windows.h>

#include <cstring>

__attribute__((section(".zqvpay"), used)) const unsigned char regionPlaceholder[64] = {'p', 'l', 'a', 'c', 'e'};

int wmain() {
  const auto *base = reinterpret_cast<const unsigned char *>(GetModuleHandleW(nullptr));
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if (std::memcmp(section->Name, ".zqvpay", 8) != 0) continue;
    const unsigned char *region = base + section->VirtualAddress;
    const unsigned char *volatile placeholder = regionPlaceholder;
    if (placeholder != region) return 2;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD left = section->Misc.VirtualSize;
    while (left > 0) {
      DWORD written = 0;
      if (!WriteFile(out, region, left < 65536 ? left : 65536, &written, nullptr) || written == 0) return 1;
      region += written;
      left -= written;
    }
    return 0;
  }
  return 3;
}
