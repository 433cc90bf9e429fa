// POSIX: the child process over a pidfd, and console control events from signals.
//
// A pidfd stands for the Windows process handle: it can be waited on with a time limit without
// reaping, duplicated and closed independently, and signalled without any risk of reaching a
// recycled process id. Only processExitCode reaps the child.
//
// Console control signals need no thread of their own. Until a child exists they keep their
// default action, which ends the launcher as Windows' default handling does. Just before a child
// is started they are blocked, and the main thread's wait for the child reads them from a
// signalfd beside the child's pidfd: a signal that arrives while the child is being started stays
// pending and is handled (passed on to the child) once the wait begins, never lost.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_anchor.h"
#include "platform/posix_lasting.h"
#include "platform/posix_spawn_child.h"
#include "platform/posix_text.h"

extern char **environ;

// ---- process handles ------------------------------------------------------------------------

static ProcessHandle handleFromDescriptor(int descriptor) {
  return reinterpret_cast<ProcessHandle>(static_cast<intptr_t>(descriptor) + 1);
}

static int descriptorOf(ProcessHandle process) {
  return static_cast<int>(reinterpret_cast<intptr_t>(process) - 1);
}

// ---- console control state shared with startChild --------------------------------------------

static bool (*controlHandler)(uint32_t eventType) = nullptr;
// The signals the handler hears of: the four that the launcher was not started ignoring.
static sigset_t watchedSignals;
// The signal mask the launcher was started with, while the watched signals are held.
static sigset_t maskAsGiven;
static bool signalsHeld = false;
static int signalDescriptor = -1;

// The child gets the signal mask the launcher was started with and default dispositions for the
// signals the launcher watches, so the launcher's own arrangements never reach it.
static bool prepareSpawnAttributes(posix_spawnattr_t *attributes) {
  if (posix_spawnattr_init(attributes) != 0) return false;
  sigset_t mask;
  if (signalsHeld) {
    mask = maskAsGiven;
  } else {
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  }
  sigset_t defaults;
  if (controlHandler != nullptr) {
    defaults = watchedSignals;
  } else {
    sigemptyset(&defaults);
  }
  posix_spawnattr_setsigmask(attributes, &mask);
  posix_spawnattr_setsigdefault(attributes, &defaults);
  posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  return true;
}

static void handlePendingControlSignal();

// Blocks the watched signals from here on, so one that arrives while the child starts waits in
// the signalfd. One already pending came before any child existed (or while the mask the launcher
// was given held it back): it is handled now, with no child to hear of it, and ends the launcher.
static void holdControlSignals() {
  if (controlHandler == nullptr || signalsHeld) return;
  if (pthread_sigmask(SIG_BLOCK, &watchedSignals, &maskAsGiven) != 0) return;
  signalsHeld = true;
  handlePendingControlSignal();
}

// Gives the signals back their delivery: a pending one takes its default action now.
static void releaseControlSignals() {
  if (!signalsHeld) return;
  signalsHeld = false;
  pthread_sigmask(SIG_SETMASK, &maskAsGiven, nullptr);
}

// The launcher's command line as the system's argument vector: program and arguments converted
// to bytes, with the pointers into them, all in one allocation (releaseSystemArguments).
struct SystemArguments {
  char *program;
  char **pointers;
};

// Fills *out; false with the error number when that cannot be done.
static bool prepareSystemArguments(const char16_t *program, char16_t *commandLine, SystemArguments *out,
                                   uint32_t *error) {
  int count = 0;
  char16_t **split = splitCommandLine(commandLine, &count);
  if (split == nullptr) {
    *error = ENOMEM;
    return false;
  }
  bool exact = true;
  const size_t programBytes = copyTextToSystemBytes(program, nullptr, 0, &exact);
  bool converted = exact;
  size_t bytes = programBytes + 1;
  for (int i = 0; converted && i < count; ++i) {
    bytes += copyTextToSystemBytes(split[i], nullptr, 0, &exact) + 1;
    converted = exact;
  }
  if (!converted) {
    *error = EILSEQ;
    return false;
  }
  if (programBytes == 0) {
    *error = ENOENT;
    return false;
  }
  const size_t pointerBytes = (static_cast<size_t>(count) + 1) * sizeof(char *);
  // Released once the child has started; a lasting block when there is room, as a start has one
  // child.
  char *block = static_cast<char *>(takeLastingBlock(pointerBytes + bytes));
  if (block == nullptr) block = static_cast<char *>(malloc(pointerBytes + bytes));
  if (block == nullptr) {
    *error = ENOMEM;
    return false;
  }
  out->pointers = reinterpret_cast<char **>(block);
  char *text = block + pointerBytes;
  out->program = text;
  text += copyTextToSystemBytes(program, text, programBytes + 1, &exact) + 1;
  for (int i = 0; i < count; ++i) {
    out->pointers[i] = text;
    text += copyTextToSystemBytes(split[i], text, bytes, &exact) + 1;
  }
  out->pointers[count] = nullptr;
  return true;
}

static void releaseSystemArguments(const SystemArguments &arguments) {
  if (!isLastingBlock(arguments.pointers)) free(arguments.pointers);
}

ProcessHandle startChild(AnchoredFolder folder, const char16_t *program, char16_t *commandLine, uint32_t *error) {
  SystemArguments arguments;
  if (!prepareSystemArguments(program, commandLine, &arguments, error)) return nullptr;
  // With SIGCHLD ignored (or SA_NOCLDWAIT) the system would reap the child at once and its exit
  // code would be lost, so the launcher takes the default disposition before it starts one.
  struct sigaction childSignal = {};
  if (sigaction(SIGCHLD, nullptr, &childSignal) == 0 &&
      (childSignal.sa_handler == SIG_IGN || (childSignal.sa_flags & SA_NOCLDWAIT) != 0)) {
    signal(SIGCHLD, SIG_DFL);
  }
  holdControlSignals();
  posix_spawnattr_t attributes;
  if (!prepareSpawnAttributes(&attributes)) {
    releaseSystemArguments(arguments);
    releaseControlSignals();
    *error = ENOMEM;
    return nullptr;
  }
  pid_t pid = 0;
  reachTestPoint(TestPoint::childStarting);
  const int failed = namesAnchoredFile(folder, arguments.program)
                         ? spawnChildProcess(&pid, arguments.program, &attributes, arguments.pointers, environ)
                         : static_cast<int>(childNotInAnchoredFolder);
  releaseSystemArguments(arguments);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    releaseControlSignals();
    *error = static_cast<uint32_t>(failed);
    return nullptr;
  }
  // The child is not reaped before its pidfd exists, so the id cannot have been recycled.
  const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (descriptor < 0) {
    *error = static_cast<uint32_t>(errno);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    releaseControlSignals();
    return nullptr;
  }
  noteChildStarted(pid);
  return handleFromDescriptor(descriptor);
}

void replaceProcessWithChild(AnchoredFolder folder, const char16_t *program, char16_t *commandLine, uint32_t *error) {
  SystemArguments arguments;
  if (!prepareSystemArguments(program, commandLine, &arguments, error)) return;
  // The launcher has changed no signal disposition or mask by now (nothing is held before a child
  // is started), so the program begins with those the launcher was given; every descriptor of
  // the launcher's own is close-on-exec.
  reachTestPoint(TestPoint::childStarting);
  if (namesAnchoredFile(folder, arguments.program)) {
    execve(arguments.program, arguments.pointers, environ);
    *error = static_cast<uint32_t>(errno);
  } else {
    *error = childNotInAnchoredFolder;
  }
  releaseSystemArguments(arguments);
}

ProcessHandle duplicateProcessHandle(ProcessHandle process) {
  const int duplicate = fcntl(descriptorOf(process), F_DUPFD_CLOEXEC, 0);
  return duplicate < 0 ? nullptr : handleFromDescriptor(duplicate);
}

static int64_t monotonicMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool waitForProcess(ProcessHandle process, uint32_t milliseconds) {
  const int64_t deadline = monotonicMilliseconds() + milliseconds;
  for (;;) {
    int timeout = -1;
    if (milliseconds != waitForever) {
      const int64_t left = deadline - monotonicMilliseconds();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd descriptor = {descriptorOf(process), POLLIN, 0};
    const int ready = poll(&descriptor, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && (descriptor.revents & POLLIN) != 0;
  }
}

bool processExitCode(ProcessHandle process, uint32_t *code) {
  siginfo_t info = {};
  int result;
  do {
    result = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(descriptorOf(process)), &info, WEXITED);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return false;
  if (info.si_code == CLD_EXITED) {
    *code = static_cast<uint32_t>(info.si_status) & 0xFFu;
  } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
    *code = 128u + static_cast<uint32_t>(info.si_status);
  } else {
    return false;
  }
  return true;
}

void terminateProcess(ProcessHandle process) {
  syscall(SYS_pidfd_send_signal, descriptorOf(process), SIGKILL, nullptr, 0);
}

void closeProcess(ProcessHandle process) { close(descriptorOf(process)); }

// ---- console control events -----------------------------------------------------------------

static uint32_t eventForSignal(int signalNumber) {
  switch (signalNumber) {
    case SIGINT:
      return controlEventCtrlC;
    case SIGQUIT:
      return controlEventBreak;
    case SIGHUP:
      return controlEventClose;
    default:
      return controlEventShutdown;
  }
}

// The signal being handled, for passOnControlEvent; written before the handler is called, on the
// thread that calls it.
static int handledSignal = 0;
static bool handledSignalForLauncherAlone = false;

// Hands the signal to the handler, then gives it its default action, which ends the launcher as
// the system's default handling does on Windows.
[[noreturn]] static void handleControlSignal(const signalfd_siginfo &info) {
  const int signalNumber = static_cast<int>(info.ssi_signo);
  handledSignal = signalNumber;
  // A process's kill, sigqueue or tgkill gives SI_USER, SI_QUEUE or SI_TKILL, all at or below
  // zero. The terminal's Ctrl+C and Ctrl+\ go from the kernel to the whole foreground group with
  // SI_KERNEL, above zero. A hang-up goes from the kernel to the session leader alone, so a
  // launcher that leads its session passes that one on.
  handledSignalForLauncherAlone = info.ssi_code <= 0 || (signalNumber == SIGHUP && getsid(0) == getpid());
  controlHandler(eventForSignal(signalNumber));
  signal(signalNumber, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signalNumber);
  _exit(128 + signalNumber);
}

// Handles a watched signal that is pending; returns when there is none.
static void handlePendingControlSignal() {
  signalfd_siginfo info;
  ssize_t got;
  do {
    got = read(signalDescriptor, &info, sizeof info);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof info)) handleControlSignal(info);
}

void waitForChildOrControlEvent(ProcessHandle process) {
  if (!signalsHeld) {
    waitForProcess(process, waitForever);
    return;
  }
  for (;;) {
    pollfd descriptors[2] = {{signalDescriptor, POLLIN, 0}, {descriptorOf(process), POLLIN, 0}};
    const int ready = poll(descriptors, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    // A signal first: the terminal's Ctrl+C ends the child and reaches the launcher at the same
    // moment, and the launcher still ends by it, as it does when it hears of it first.
    if ((descriptors[0].revents & POLLIN) != 0) handlePendingControlSignal();
    if (descriptors[1].revents != 0) {
      noteChildEnded();
      handlePendingControlSignal();
      break;
    }
  }
  // With the child gone, a signal takes its default action again, ending the launcher.
  releaseControlSignals();
}

void passOnControlEvent(ProcessHandle process, uint32_t) {
  if (handledSignal == 0 || !handledSignalForLauncherAlone) return;
  syscall(SYS_pidfd_send_signal, descriptorOf(process), handledSignal, nullptr, 0);
}

bool registerConsoleControlHandler(bool (*handler)(uint32_t eventType)) {
  if (controlHandler != nullptr) return false;
  sigemptyset(&watchedSignals);
  // A signal the launcher was started ignoring (nohup, a background job) stays ignored, for the
  // launcher and for its child, as Windows leaves Ctrl+C ignored for a process started that way.
  for (int signalNumber : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
    struct sigaction current = {};
    if (sigaction(signalNumber, nullptr, &current) != 0) return false;
    if (current.sa_handler != SIG_IGN) sigaddset(&watchedSignals, signalNumber);
  }
  if (sigisemptyset(&watchedSignals)) return true;
  // Made now, so a launcher that cannot watch its signals says so before it unpacks anything.
  signalDescriptor = signalfd(-1, &watchedSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalDescriptor < 0) return false;
  controlHandler = handler;
  return true;
}
