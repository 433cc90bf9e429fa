// Fuzz-only reporters: record the failure and jump back to the harness instead of ending the process.
// The reader, extraction and directory code hold no objects with destructors, so leaving their
// frames by longjmp skips nothing that must run.
#include <cstdio>
#include <cstdlib>

#include "harness.h"
#include "common/fatal.h"

jmp_buf failureReturn;
bool failureArmed = false;
Failure lastFailure = Failure::none;

const char *failureName(Failure failure) {
  switch (failure) {
    case Failure::none: return "none";
    case Failure::message: return "fatalMessage";
    case Failure::systemError: return "fatalSystemError";
    case Failure::header: return "fatalHeaderError";
    case Failure::memory: return "fatalMemoryError";
    case Failure::decode: return "fatalDecodeError";
    case Failure::unpack: return "fatalUnpackError";
    case Failure::launch: return "fatalLaunchError";
    case Failure::writeOpen: return "fatalWriteOpenError";
    case Failure::expand: return "fatalExpandError";
    case Failure::abnormal: return "abnormalEnd";
  }
  return "?";
}

void harnessViolation(const char *what) {
  fprintf(stderr, "FUZZ INVARIANT VIOLATED: %s\n", what);
  fflush(stderr);
  abort();
}

[[noreturn]] static void fail(Failure failure) {
  if (!failureArmed) {
    fprintf(stderr, "reporter %s reached outside a guarded call\n", failureName(failure));
    harnessViolation("unguarded failure");
  }
  failureArmed = false;
  lastFailure = failure;
  longjmp(failureReturn, 1);
}

void fatalMessage(const char *) { fail(Failure::message); }
void printSystemError(const char *, uint32_t) {}
void trimSystemText(char *, uint32_t) {}
void fatalSystemError(const char *, uint32_t) { fail(Failure::systemError); }
void fatalHeaderError() { fail(Failure::header); }
void fatalMemoryError() { fail(Failure::memory); }
void fatalDecodeError() { fail(Failure::decode); }
void fatalUnpackError() { fail(Failure::unpack); }
void fatalUnpackErrorWithCode(uint32_t) { fail(Failure::unpack); }
void fatalLaunchError(uint32_t) { fail(Failure::launch); }
void fatalWriteOpenError(const char16_t *) { fail(Failure::writeOpen); }
void fatalExpandError(const char16_t *) { fail(Failure::expand); }
void abnormalEnd() { fail(Failure::abnormal); }
// The model never judges its folder unsafe: reaching this is the harness's own fault.
void fatalUnsafeTargetError(const char16_t *, const char16_t *, const char *) {
  harnessViolation("the model's target folder judged unsafe");
  abort();
}
