// A child program for the tests: reports what it was given, in "key=value" lines (values escaped),
// then ends with the exit code it is told. Controlled by environment variables:
//   TEST_CHILD_REPORT    file to write the report to (default: standard output)
//   TEST_CHILD_VARS      comma-separated variable names to report (env.NAME=value, or unset.NAME=1)
//   TEST_CHILD_SLEEP_MS  milliseconds to sleep before ending
//   TEST_CHILD_STDERR    a text to write to standard error
//   TEST_CHILD_STDIN     when set, report the first line of standard input as stdin=
//   TEST_CHILD_EXIT      the exit code, decimal or 0x-hexadecimal (default 0)
//   TEST_CHILD_IGNORE_CTRL_C  when set, ignore Ctrl+C (SIGINT) from the start
//   TEST_CHILD_GRANDCHILD     milliseconds: start a copy of this program without standard handles
//                             that sleeps that long, and report pid= and grandchild= (process ids)
//   TEST_CHILD_ECHO           when set, copy standard input to standard output byte for byte until
//                             its end, after the report (send the report to a file)
//   TEST_CHILD_MARK      file to write "ended" to after the sleep, as the child ends on its own
//   TEST_CHILD_IGNORE_SIGTERM when set, ignore SIGTERM from the start (POSIX), so a SIGTERM that
//                             the launcher passes on leaves the child sleeping into the grace
//   TEST_CHILD_OWN_JOB   when set, put this process in a job object of its own (Windows; as
//                        browsers do) before starting the grandchild, which then shares that job
//   TEST_CHILD_PID       when set, report own= and parent= (POSIX: this process's id and its parent's)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
extern char **environ;
#endif

static std::string escape(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

#ifdef _WIN32
static std::string narrow(const wchar_t *text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(length > 0 ? length - 1 : 0), '\0');
  if (length > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], length, nullptr, nullptr);
  return out;
}

static bool readVariable(const std::string &name, std::string *value) {
  std::wstring wideName(name.begin(), name.end());
  static wchar_t buffer[32768];
  const DWORD length = GetEnvironmentVariableW(wideName.c_str(), buffer, 32768);
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
  buffer[length < 32768 ? length : 0] = 0;
  *value = narrow(buffer);
  return true;
}
#else
static bool readVariable(const std::string &name, std::string *value) {
  const char *text = getenv(name.c_str());
  if (text == nullptr) return false;
  *value = text;
  return true;
}
#endif

// Sets a variable, or removes it when value is null.
static void setVariable(const char *name, const char *value) {
#ifdef _WIN32
  std::string text = value == nullptr ? "" : value;
  SetEnvironmentVariableA(name, value == nullptr ? nullptr : text.c_str());
#else
  if (value == nullptr) unsetenv(name);
  else setenv(name, value, 1);
#endif
}

// Starts a copy of this program that sleeps for sleepText milliseconds, detached from this one's
// standard handles and console; returns its process id, or 0.
static unsigned long startSleepingGrandchild(const std::string &sleepText) {
  std::string ownSleep, ownReport;
  const bool hadSleep = readVariable("TEST_CHILD_SLEEP_MS", &ownSleep);
  const bool hadReport = readVariable("TEST_CHILD_REPORT", &ownReport);
  std::string grandchildReport = hadReport ? ownReport + ".grandchild" : "";
  setVariable("TEST_CHILD_SLEEP_MS", sleepText.c_str());
  setVariable("TEST_CHILD_GRANDCHILD", nullptr);
  setVariable("TEST_CHILD_ECHO", nullptr);
  setVariable("TEST_CHILD_REPORT", hadReport ? grandchildReport.c_str() : nullptr);
  unsigned long id = 0;
#ifdef _WIN32
  wchar_t self[4096];
  GetModuleFileNameW(nullptr, self, 4096);
  std::wstring line = L"\"" + std::wstring(self) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(self, &line[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup,
                     &process)) {
    id = process.dwProcessId;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
#else
  char self[4096] = {0};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int descriptor = 0; descriptor < 3; ++descriptor) {
      posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    char *arguments[] = {self, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, self, &actions, nullptr, arguments, environ) == 0) id = static_cast<unsigned long>(pid);
    posix_spawn_file_actions_destroy(&actions);
  }
#endif
  setVariable("TEST_CHILD_SLEEP_MS", hadSleep ? ownSleep.c_str() : nullptr);
  setVariable("TEST_CHILD_REPORT", hadReport ? ownReport.c_str() : nullptr);
  return id;
}

int main(int argc, char **argv) {
  std::vector<std::string> arguments;
  std::string report;
  std::string setting;
  if (readVariable("TEST_CHILD_IGNORE_CTRL_C", &setting)) {
#ifdef _WIN32
    SetConsoleCtrlHandler(nullptr, TRUE);
#else
    signal(SIGINT, SIG_IGN);
#endif
  }
#ifndef _WIN32
  if (readVariable("TEST_CHILD_IGNORE_SIGTERM", &setting)) signal(SIGTERM, SIG_IGN);
#endif
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; i < count; ++i) arguments.push_back(narrow(wide[i]));
  report += "cmdline=" + escape(narrow(GetCommandLineW())) + "\n";
  wchar_t directory[4096];
  GetCurrentDirectoryW(4096, directory);
  report += "cwd=" + escape(narrow(directory)) + "\n";
#else
  for (int i = 0; i < argc; ++i) arguments.push_back(argv[i]);
  char directory[4096];
  report += "cwd=" + escape(getcwd(directory, sizeof directory) ? directory : "") + "\n";
#endif
  report += "argc=" + std::to_string(arguments.size()) + "\n";
  for (size_t i = 0; i < arguments.size(); ++i) {
    report += "argv[" + std::to_string(i) + "]=" + escape(arguments[i]) + "\n";
  }
  std::string names;
  if (readVariable("TEST_CHILD_VARS", &names)) {
    size_t start = 0;
    while (start <= names.size()) {
      size_t end = names.find(',', start);
      if (end == std::string::npos) end = names.size();
      const std::string name = names.substr(start, end - start);
      std::string value;
      if (!name.empty()) {
        report += readVariable(name, &value) ? "env." + name + "=" + escape(value) + "\n" : "unset." + name + "=1\n";
      }
      start = end + 1;
    }
  }
  std::string text;
  if (readVariable("TEST_CHILD_STDIN", &text)) {
    char line[4096] = {0};
    if (fgets(line, sizeof line, stdin) == nullptr) line[0] = 0;
    std::string first = line;
    while (!first.empty() && (first.back() == '\n' || first.back() == '\r')) first.pop_back();
    report += "stdin=" + escape(first) + "\n";
  }
#ifndef _WIN32
  if (readVariable("TEST_CHILD_PID", &setting)) {
    report += "own=" + std::to_string(getpid()) + "\nparent=" + std::to_string(getppid()) + "\n";
  }
#endif
  if (readVariable("TEST_CHILD_GRANDCHILD", &setting)) {
#ifdef _WIN32
    std::string ownJob;
    // The job handle stays open for the rest of the process; without kill-on-close, nothing of the
    // job's own ends the grandchild.
    if (readVariable("TEST_CHILD_OWN_JOB", &ownJob)) {
      HANDLE job = CreateJobObjectW(nullptr, nullptr);
      report += std::string("own_job=") + (job != nullptr && AssignProcessToJobObject(job, GetCurrentProcess()) ? "1" : "0") + "\n";
    }
    report += "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
#else
    report += "pid=" + std::to_string(getpid()) + "\n";
#endif
    report += "grandchild=" + std::to_string(startSleepingGrandchild(setting)) + "\n";
  }
  if (readVariable("TEST_CHILD_REPORT", &text)) {
    FILE *file = fopen(text.c_str(), "wb");
    if (file != nullptr) {
      fputs(report.c_str(), file);
      fclose(file);
    }
  } else {
    fputs(report.c_str(), stdout);
    fflush(stdout);
  }
  if (readVariable("TEST_CHILD_STDERR", &text)) {
    fputs(text.c_str(), stderr);
    fflush(stderr);
  }
  if (readVariable("TEST_CHILD_ECHO", &setting)) {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, stdin)) > 0) fwrite(buffer, 1, got, stdout);
    fflush(stdout);
  }
  if (readVariable("TEST_CHILD_SLEEP_MS", &text)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(strtoul(text.c_str(), nullptr, 10)));
  }
  if (readVariable("TEST_CHILD_MARK", &text)) {
    FILE *file = fopen(text.c_str(), "wb");
    if (file != nullptr) {
      fputs("ended", file);
      fclose(file);
    }
  }
  unsigned long code = 0;
  if (readVariable("TEST_CHILD_EXIT", &text)) code = strtoul(text.c_str(), nullptr, 0);
#ifdef _WIN32
  ExitProcess(static_cast<UINT>(code));
#else
  exit(static_cast<int>(code));
#endif
}
