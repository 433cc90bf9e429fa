#include "data/build_data.h"

#include "data/launcher_region.h"
#include "platform/platform.h"

extern "C" {
const unsigned char *attachedDataBlock = nullptr;
uint64_t attachedDataLength = 0;
const unsigned char *attachedTableOfContents = nullptr;
uint64_t attachedTableLength = 0;
}
const char16_t *builtInTargetSpec = nullptr;
const char16_t *buildCompany = nullptr;
const char16_t *buildProduct = nullptr;
const char16_t *buildVersion = nullptr;
bool buildTiesChild = false;
bool buildShowsProgressWindow = false;
bool buildExecsChild = false;
bool buildCleansOldVersions = true;
const char16_t *buildFixedArguments = nullptr;
uint32_t buildFixedArgumentUnits = 0;

BuildDataState loadBuildData() {
  const unsigned char *bytes = nullptr;
  uint64_t length = 0;
  LauncherRegion region;
  const RegionSearch search = ownPayloadRegion(&bytes, &length);
  if (search == RegionSearch::absent) return BuildDataState::absent;
  if (search == RegionSearch::damaged || !readLauncherRegion(bytes, length, &region)) return BuildDataState::damaged;
  attachedDataBlock = region.block;
  attachedDataLength = region.blockLength;
  attachedTableOfContents = region.table;
  attachedTableLength = region.tableLength;
  builtInTargetSpec = region.targetSpec;
  buildCompany = region.company;
  buildProduct = region.product;
  buildVersion = region.version;
  buildTiesChild = (region.flags & regionTiesChild) != 0;
  buildShowsProgressWindow = (region.flags & regionShowsProgressWindow) != 0;
  buildExecsChild = (region.flags & regionExecsChild) != 0;
  buildCleansOldVersions = (region.flags & regionKeepsOldVersions) == 0;
  buildFixedArguments = region.fixedArguments;
  buildFixedArgumentUnits = region.fixedArgumentUnits;
  return BuildDataState::loaded;
}
