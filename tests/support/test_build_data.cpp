// Build-time data for unit-test images, which link the launcher logic without a real block.
#include "data/build_data.h"

extern "C" const unsigned char attachedDataBlock[] = {'Z', 'Q', 'V'};
extern "C" const uint64_t attachedDataLength = sizeof attachedDataBlock;
extern "C" const unsigned char attachedTableOfContents[] = {0};
extern "C" const uint64_t attachedTableLength = 0;

const char16_t builtInTargetSpec[] = u"{CACHE_DIR}";
const char16_t buildCompany[] = u"Quarvel, LLC";
const char16_t buildProduct[] = u"Marovine App Launcher";
const char16_t buildVersion[] = u"1.8.0.0";
const bool buildTiesChild = true;
const bool buildShowsProgressWindow = false;
const bool buildExecsChild = false;
