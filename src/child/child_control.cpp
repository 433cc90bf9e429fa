// Sharing the child's handle between the main thread and the console control handler.
//
// The main thread keeps the handle that startChild gave it for itself alone: it waits on it, reads
// the exit code from it and closes it. The slot holds a second, duplicated handle to the same
// process. Both threads take the duplicate out of the slot only by an atomic exchange with null, so
// exactly one of them gets it, and the one that gets it is its only user and closes it. Neither
// thread can therefore use a handle the other has closed, and no handle is closed twice.
#include "child/child_process.h"

std::atomic<ProcessHandle> childProcessHandle{nullptr};

static constexpr uint32_t terminationGraceMilliseconds = 5000;

bool publishChildHandle(ProcessHandle process) {
  ProcessHandle duplicate = duplicateProcessHandle(process);
  if (duplicate == nullptr) return false;
  childProcessHandle.store(duplicate);
  return true;
}

uint32_t collectChildExitCode(ProcessHandle process, bool published, bool *handlerTookChild) {
  waitForChildOrControlEvent(process);
  uint32_t exitCode = 0;
  if (!processExitCode(process, &exitCode)) exitCode = 1;
  closeProcess(process);
  ProcessHandle duplicate = childProcessHandle.exchange(nullptr);
  if (duplicate != nullptr) closeProcess(duplicate);
  *handlerTookChild = published && duplicate == nullptr;
  return exitCode;
}

// Gives the taken child its grace, terminates it when it outlives that, and closes the handle.
static void graceThenTerminate(ProcessHandle child) {
  if (!waitForProcess(child, terminationGraceMilliseconds)) terminateProcess(child);
  closeProcess(child);
}

void waitChildOrTerminate() {
  ProcessHandle child = childProcessHandle.exchange(nullptr);
  if (child == nullptr) return;
  graceThenTerminate(child);
}

bool consoleControlHandler(uint32_t eventType) {
  switch (eventType) {
    case controlEventCtrlC:
    case controlEventBreak:
    case controlEventClose:
    case controlEventLogoff:
    case controlEventShutdown: {
      // The child hears of the event at once where the system told the launcher alone.
      ProcessHandle child = childProcessHandle.exchange(nullptr);
      if (child == nullptr) break;
      passOnControlEvent(child, eventType);
      graceThenTerminate(child);
      break;
    }
    default:
      break;
  }
  return false;
}
