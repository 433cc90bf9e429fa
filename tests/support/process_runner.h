// Running a program as a user would, capturing its streams and its whole exit status.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct RunOptions {
  // Arguments after the program. On Windows they are joined into a command line by the usual
  // quoting rules unless rawCommandLine is set.
  std::vector<std::string> arguments;
  // Windows only: the whole command line as given (argument zero included).
  std::optional<std::string> rawCommandLine;
  // Variables to set (a value) or remove (nullopt) in the child's environment.
  std::map<std::string, std::optional<std::string>> environment;
  // Current directory of the program; empty keeps the caller's.
  std::string workingDirectory;
  // Start the program without any standard handles.
  bool noStandardHandles = false;
  // Bytes given on standard input.
  std::string input;
  // When above 0: the program is killed (SIGKILL, TerminateProcess) if it still runs this long
  // after it was started, or after killOnceExists appeared when that is set. Waiting for a path
  // the program makes keeps the kill out of its start-up: Wine cannot end a process that is still
  // starting, and such a process would hold the caller's pipes forever.
  uint32_t killAfterMilliseconds = 0;
  std::string killOnceExists;
};

struct RunResult {
  bool started = false;
  uint32_t startError = 0;  // when not started: the system's error (GetLastError, errno)
  uint32_t status = 0;  // all 32 bits on Windows; exit code or 128 + signal on POSIX
  std::string out;
  std::string err;
  bool killed = false;  // killAfterMilliseconds ran out and the program was killed
};

// Runs program (UTF-8 path) to its end; started is false when it could not be created.
RunResult runProgram(const std::string &program, const RunOptions &options = {});

// Joins arguments into one command line by the Windows quoting rules (for the test side only).
std::string quoteCommandLine(const std::vector<std::string> &arguments);

// Parses the test child's report ("key=value" lines, escaped) into a map; repeated keys keep the last.
std::map<std::string, std::string> parseChildReport(const std::string &report);
