// A child program for the signal tests: writes a line for each of SIGINT, SIGTERM, SIGHUP and
// SIGQUIT it gets, with who sent it, so a test can count deliveries. Controlled by variables:
//   SIGNAL_CHILD_REPORT  file that receives "ready" once the signals are watched, then one
//                        "signal=<number> code=<si_code> sender=<pid or 0>" line per signal
//   SIGNAL_CHILD_MODE    "end": ends on the first signal by that signal's default action;
//                        "count": goes on receiving until none came for SIGNAL_CHILD_QUIET_MS
//                        (default 1500) after the first, then exits 0;
//                        "ignore": records every signal and runs on (at most two minutes);
//                        "exit": exits 0 at once after "ready"
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

static void appendLine(const char *path, const std::string &line) {
  FILE *file = fopen(path, "ab");
  if (file == nullptr) return;
  fputs(line.c_str(), file);
  fclose(file);
}

int main() {
  const char *report = getenv("SIGNAL_CHILD_REPORT");
  const char *modeText = getenv("SIGNAL_CHILD_MODE");
  const char *quietText = getenv("SIGNAL_CHILD_QUIET_MS");
  if (report == nullptr) return 90;
  const std::string mode = modeText != nullptr ? modeText : "end";
  const long quietMilliseconds = quietText != nullptr ? strtol(quietText, nullptr, 10) : 1500;

  sigset_t watched;
  sigemptyset(&watched);
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&watched, signalNumber);
  sigprocmask(SIG_BLOCK, &watched, nullptr);
  appendLine(report, "ready\n");
  if (mode == "exit") return 0;

  bool gotOne = false;
  const time_t started = time(nullptr);
  for (;;) {
    timespec wait = {0, 0};
    if (gotOne && mode == "count") {
      wait.tv_sec = quietMilliseconds / 1000;
      wait.tv_nsec = (quietMilliseconds % 1000) * 1000000;
    } else {
      wait.tv_sec = 1;
    }
    siginfo_t info;
    memset(&info, 0, sizeof info);
    const int signalNumber = sigtimedwait(&watched, &info, &wait);
    if (signalNumber < 0) {
      if (gotOne && mode == "count") return 0;
      if (time(nullptr) - started > 120) return 91;
      continue;
    }
    gotOne = true;
    const long sender = info.si_code <= 0 ? static_cast<long>(info.si_pid) : 0;
    appendLine(report, "signal=" + std::to_string(signalNumber) + " code=" + std::to_string(info.si_code) +
                           " sender=" + std::to_string(sender) + "\n");
    if (mode == "end") {
      signal(signalNumber, SIG_DFL);
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, signalNumber);
      sigprocmask(SIG_UNBLOCK, &only, nullptr);
      raise(signalNumber);
      return 92;
    }
  }
}
