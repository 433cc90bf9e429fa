#include "child/child_process.h"

#include "child/command_line.h"
#include "common/environment.h"
#include "common/fatal.h"
#include "common/run_paths.h"
#include "common/text.h"
#include "data/build_data.h"

// The launcher's directory without a trailing separator: its own path up to the last separator,
// cut there in place for as long as the variable takes to set.
static void publishLauncherDirectory() {
  getOwnProgramPath();
  char16_t *lastSeparator = nullptr;
  for (char16_t *unit = ownProgramPath; *unit != 0; ++unit) {
    if (*unit == pathSeparator) lastSeparator = unit;
  }
  if (lastSeparator != nullptr) *lastSeparator = 0;
  setEnvValue("ORVIKA_ONEFILE_DIRECTORY", ownProgramPath);
  if (lastSeparator != nullptr) *lastSeparator = pathSeparator;
}

// Once a console control event has taken the child, that event ends the launcher (the handler
// returns to the system's default handling, or on POSIX re-raises the signal). Returning the
// child's exit code as well would race with that ending, and could report a child that the
// handler terminated as a success; so the main thread leaves the ending to the event.
[[noreturn]] static void awaitControlEventEnding() {
  blockForever();
}

// What the child is given, whichever way it starts: the two variables and its command line.
static void prepareChildStart() {
  publishLauncherDirectory();
  setEnvValue("ORVIKA_ORIGINAL_ARGV0", originalArgumentZero());
  buildChildCommandLine();
}

// The program's path named another file than the anchored folder holds by the time it started:
// nothing ran, and the folder is refused as any folder another hand changed.
static void refuseReplacedProgram(uint32_t error) {
  if (error == childNotInAnchoredFolder) {
    fatalUnsafeTargetError(targetDirectory, childProgramPath, "not the file that was checked");
  }
}

static void (*afterChildStarts)() = nullptr;

void runAfterChildStarts(void (*work)()) { afterChildStarts = work; }

uint32_t runChild() {
  prepareChildStart();
  uint32_t error = 0;
  setChildTiedToLauncher(buildTiesChild);
  ProcessHandle child = startChild(targetAnchor, childProgramPath, childCommandLine, &error);
  if (child == nullptr) {
    refuseReplacedProgram(error);
    if (isStartRefusedByMount(targetAnchor, childProgramPath, error)) fatalNoExecLaunchError(childProgramPath);
    fatalLaunchError(error);
  }
  const bool published = publishChildHandle(child);
  if (afterChildStarts != nullptr) afterChildStarts();
  bool handlerTookChild = false;
  const uint32_t exitCode = collectChildExitCode(child, published, &handlerTookChild);
  if (handlerTookChild) awaitControlEventEnding();
  releaseChildTie();
  waitChildOrTerminate();
  return exitCode;
}

uint32_t runChildInPlace() {
  if (!buildExecsChild || !canReplaceProcessWithChild) return runChild();
  prepareChildStart();
  uint32_t error = 0;
  replaceProcessWithChild(targetAnchor, childProgramPath, childCommandLine, &error);
  refuseReplacedProgram(error);
  fatalLaunchError(error);
}
