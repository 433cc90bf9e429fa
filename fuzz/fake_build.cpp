// Fuzz-only definitions of what the launcher image and its outer layers would provide.
#include <cstdint>

#include "common/text.h"
#include "harness.h"
#include "pathspec/expand.h"

// The linked block is constant in the image; here it is a writable buffer with a length the
// reader's self-check in fuzz_reader.cpp sets, so that openPayloadStream's own path (the one that
// hands consumed pages back) runs over a block of several megabytes. Declared here without
// build_data.h, whose declarations say const, which this buffer cannot be.
extern "C" {
alignas(65536) unsigned char attachedDataBlock[attachedBlockCapacity] = {'Z', 'Q', 'V'};
uint64_t attachedDataLength = 3;
}

extern const char16_t fakeHomeFolder[] = u"/home/u";

// Only "{HOME}" is ever asked by the directory code; a fixed folder keeps runs reproducible.
bool expandPathSpec(char16_t *output, const char16_t *spec, uint64_t capacity) {
  if (!textsEqual(spec, u"{HOME}")) return false;
  copyText(output, capacity, fakeHomeFolder);
  return true;
}
