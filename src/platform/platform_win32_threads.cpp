// Windows: threads for work the launcher spreads over processors.
#include <windows.h>

#include <cstdlib>

#include "platform/platform.h"

namespace {

struct ThreadStart {
  void (*routine)(void *);
  void *argument;
  HANDLE thread;
};

DWORD WINAPI runThread(void *start) {
  ThreadStart *own = static_cast<ThreadStart *>(start);
  own->routine(own->argument);
  return 0;
}

}  // namespace

ThreadHandle startThread(void (*routine)(void *), void *argument) {
  ThreadStart *start = static_cast<ThreadStart *>(malloc(sizeof(ThreadStart)));
  if (start == nullptr) return nullptr;
  start->routine = routine;
  start->argument = argument;
  start->thread = CreateThread(nullptr, 0, runThread, start, 0, nullptr);
  if (start->thread == nullptr) {
    free(start);
    return nullptr;
  }
  return start;
}

void joinThread(ThreadHandle thread) {
  ThreadStart *start = static_cast<ThreadStart *>(thread);
  WaitForSingleObject(start->thread, INFINITE);
  CloseHandle(start->thread);
  free(start);
}

void pauseThread() {
  // Another ready thread takes the processor at once; with none, a sleep keeps the wait idle.
  if (!SwitchToThread()) Sleep(1);
}

// Without the address waits of newer systems: a sleep of one timer tick while the value holds.
void waitWhileWordIs(const void *word, uint32_t expected) {
  if (*static_cast<const volatile LONG *>(word) == static_cast<LONG>(expected)) Sleep(1);
}

void wakeWordWaiters(const void *) {}

uint32_t processorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}
