// Build-time data for unit-test images, which link the launcher logic without a real block.
#include "data/build_data.h"

static const unsigned char testBlock[] = {'Z', 'Q', 'V'};

extern "C" {
const unsigned char *attachedDataBlock = testBlock;
uint64_t attachedDataLength = sizeof testBlock;
const unsigned char *attachedTableOfContents = nullptr;
uint64_t attachedTableLength = 0;
}

const char16_t *builtInTargetSpec = u"{CACHE_DIR}";
const char16_t *buildCompany = u"Quarvel, LLC";
const char16_t *buildProduct = u"Marovine App Launcher";
const char16_t *buildVersion = u"1.8.0.0";
bool buildTiesChild = true;
bool buildShowsProgressWindow = false;
bool buildExecsChild = false;
bool buildCleansOldVersions = true;
// No fixed arguments unless a test sets them.
const char16_t *buildFixedArguments = nullptr;
uint32_t buildFixedArgumentUnits = 0;
