// Fuzz-only definitions of what the launcher image and its outer layers would provide.
#include <cstdint>

#include "common/text.h"
#include "harness.h"
#include "pathspec/expand.h"

// The image's block is constant; here it is a writable buffer with a length the reader's
// self-check in fuzz_reader.cpp sets, so that openPayloadStream's own path (the one that hands
// consumed pages back) runs over a block of several megabytes.
alignas(65536) unsigned char fuzzImageBlock[attachedBlockCapacity] = {'Z', 'Q', 'V'};
extern "C" {
const unsigned char *attachedDataBlock = fuzzImageBlock;
uint64_t attachedDataLength = 3;
// No table beside the image's block: the targets give theirs to the functions that take one.
const unsigned char *attachedTableOfContents = nullptr;
uint64_t attachedTableLength = 0;
}

extern const char16_t fakeHomeFolder[] = u"/home/u";

// Only "{HOME}" is ever asked by the directory code; a fixed folder keeps runs reproducible.
bool expandPathSpec(char16_t *output, const char16_t *spec, uint64_t capacity) {
  if (!textsEqual(spec, u"{HOME}")) return false;
  copyText(output, capacity, fakeHomeFolder);
  return true;
}

// What the progress count reads of a launcher's settings: no window in a fuzz run.
bool buildShowsProgressWindow = false;
const char16_t *buildProduct = u"Fuzz";
