// Windows: the payload region of the launcher's own image, found through its loaded headers.
#include <windows.h>

#include <cstring>

#include "data/launcher_region.h"
#include "platform/platform.h"

RegionSearch ownPayloadRegion(const unsigned char **bytes, uint64_t *length) {
  // The loader has mapped every section already: the headers say where, so no file is read and
  // the region is covered by the image's signature like any other section.
  const unsigned char *base = reinterpret_cast<const unsigned char *>(GetModuleHandleW(nullptr));
  if (base == nullptr) return RegionSearch::absent;
  const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return RegionSearch::absent;
  const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return RegionSearch::absent;
  const IMAGE_SECTION_HEADER *section = IMAGE_FIRST_SECTION(nt);
  static_assert(sizeof regionSectionName - 1 <= IMAGE_SIZEOF_SHORT_NAME, "a section name has 8 bytes");
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if (memcmp(section->Name, regionSectionName, sizeof regionSectionName - 1) != 0) continue;
    if (sizeof regionSectionName - 1 < IMAGE_SIZEOF_SHORT_NAME && section->Name[sizeof regionSectionName - 1] != 0) {
      continue;
    }
    // VirtualSize is the content's own size; the loader maps that much whatever the file holds.
    const uint64_t size = section->Misc.VirtualSize != 0 ? section->Misc.VirtualSize : section->SizeOfRawData;
    *bytes = base + section->VirtualAddress;
    *length = size;
    return RegionSearch::found;
  }
  return RegionSearch::absent;
}
