// POSIX: threads for work the launcher spreads over processors.
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/platform.h"

namespace {

constexpr size_t threadStackBytes = size_t{8} << 20;

struct ThreadStart {
  void (*routine)(void *);
  void *argument;
  pthread_t thread;
};

void *runThread(void *start) {
  ThreadStart *own = static_cast<ThreadStart *>(start);
  own->routine(own->argument);
  return nullptr;
}

}  // namespace

ThreadHandle startThread(void (*routine)(void *), void *argument) {
  ThreadStart *start = static_cast<ThreadStart *>(malloc(sizeof(ThreadStart)));
  if (start == nullptr) return nullptr;
  start->routine = routine;
  start->argument = argument;
  // The same reserve whichever C library runs the launcher: glibc gives a thread 8 MiB by default,
  // musl 128 KiB. Only the pages a thread touches are ever backed.
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    free(start);
    return nullptr;
  }
  pthread_attr_setstacksize(&attributes, threadStackBytes);
  const int failed = pthread_create(&start->thread, &attributes, runThread, start);
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    free(start);
    return nullptr;
  }
  return start;
}

void joinThread(ThreadHandle thread) {
  ThreadStart *start = static_cast<ThreadStart *>(thread);
  pthread_join(start->thread, nullptr);
  free(start);
}

void pauseThread() {
  const timespec pause = {0, 250 * 1000};
  nanosleep(&pause, nullptr);
}

void waitWhileWordIs(const void *word, uint32_t expected) {
  // Bounded, so a wake-up that came just before the sleep costs a moment, never the run.
  const timespec limit = {0, 2 * 1000 * 1000};
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, &limit, nullptr, 0);
}

void wakeWordWaiters(const void *word) { syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0); }

uint32_t processorCount() {
  // The processors this process may use, which a container or taskset may limit below the machine's.
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<uint32_t>(count);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<uint32_t>(online) : 1;
}
