// What a failed unpacking in frames leaves to the process's end, handed back for the next input.
// Apart from the harness: the unpacking's own failure record and the harness's share a name.
#include <cstdlib>

#include "payload/parallel_run.h"

void releaseFailedParallelRun() {
  free(run.files);
  free(run.frames);
  run.files = nullptr;
  run.frames = nullptr;
  for (DecoderSlot &slot : slots) releaseFrameDecoder(slot.decoder);
}
