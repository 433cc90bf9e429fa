/*
 * Starts a program with CreateProcessW on three pipes and reads its output on two threads, while
 * the calling thread feeds standard input, applies the optional time limit and waits for the end.
 * Paths, command line and environment changes go through widen on the way in, while output bytes
 * are stored unchanged. The order at the end matters: process exit, then the reader threads, then
 * the read handles, because the threads use both those handles and the result.
 */
#include <windows.h>

#include <thread>

#include "process_runner.h"

static std::wstring widen(const std::string &text) {
  // MultiByteToWideChar rejects a length of 0, so empty text is answered here.
  if (text.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
  return wide;
}

// The caller's environment with the requested changes, as a sorted CreateProcessW block.
static std::wstring environmentBlock(const RunOptions &options) {
  std::map<std::wstring, std::wstring> variables;
  wchar_t *block = GetEnvironmentStringsW();
  for (const wchar_t *entry = block; *entry != 0; entry += wcslen(entry) + 1) {
    // Searching from entry + 1 passes over a leading '=': the entry =C:=C:\dir gets the name =C:
    // and the value C:\dir.
    const wchar_t *equals = wcschr(entry + 1, L'=');
    if (equals == nullptr) continue;
    variables[std::wstring(entry, equals)] = equals + 1;
  }
  FreeEnvironmentStringsW(block);
  for (const auto &change : options.environment) {
    const std::wstring name = widen(change.first);
    for (auto it = variables.begin(); it != variables.end();) {
      // Windows ignores case in variable names, so a change to PATH must also take out Path, or
      // the block would hold both.
      it = _wcsicmp(it->first.c_str(), name.c_str()) == 0 ? variables.erase(it) : std::next(it);
    }
    if (change.second) variables[name] = widen(*change.second);
  }
  std::wstring result;
  for (const auto &variable : variables) result += variable.first + L"=" + variable.second + L'\0';
  // Each entry has its own null; this extra one ends the block.
  result += L'\0';
  return result;
}

// ReadFile fails once every write end is closed and the pipe is empty, which is how the reader
// thread comes to its end.
static void drain(HANDLE pipe, std::string *into) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into->append(buffer, got);
}

RunResult runProgram(const std::string &program, const RunOptions &options) {
  RunResult result;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite, inRead, inWrite;
  CreatePipe(&outRead, &outWrite, &inheritable, 0);
  CreatePipe(&errRead, &errWrite, &inheritable, 0);
  CreatePipe(&inRead, &inWrite, &inheritable, 0);
  // The caller's ends must not be inherited: a program holding its own copy of inWrite would never
  // see its input end.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  if (!options.noStandardHandles) {
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
  }
  std::vector<std::string> all{program};
  all.insert(all.end(), options.arguments.begin(), options.arguments.end());
  std::wstring line = widen(options.rawCommandLine ? *options.rawCommandLine : quoteCommandLine(all));
  // CreateProcessW may write into the command line, so it gets this modifiable buffer.
  line.push_back(L'\0');
  std::wstring environment = environmentBlock(options);
  const std::wstring directory = widen(options.workingDirectory);
  PROCESS_INFORMATION process{};
  const BOOL created = CreateProcessW(widen(program).c_str(), &line[0], nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT, &environment[0],
                                      directory.empty() ? nullptr : directory.c_str(), &startup, &process);
  if (!created) result.startError = GetLastError();
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  CloseHandle(inRead);
  if (created) {
    // One thread for each stream, so that a program filling one pipe is not stuck while the other
    // is being read.
    std::thread outReader(drain, outRead, &result.out);
    std::thread errReader(drain, errRead, &result.err);
    DWORD written = 0;
    if (!options.input.empty()) {
      WriteFile(inWrite, options.input.data(), static_cast<DWORD>(options.input.size()), &written, nullptr);
    }
    CloseHandle(inWrite);
    if (options.killAfterMilliseconds > 0) {
      const std::wstring awaited = widen(options.killOnceExists);
      // Ends when the path appears or when the process does; in the second case the wait below
      // returns at once and nothing is killed.
      while (!awaited.empty() && GetFileAttributesW(awaited.c_str()) == INVALID_FILE_ATTRIBUTES &&
             WaitForSingleObject(process.hProcess, 1) == WAIT_TIMEOUT) {
      }
      if (WaitForSingleObject(process.hProcess, options.killAfterMilliseconds) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 1);
        result.killed = true;
      }
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    outReader.join();
    errReader.join();
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.started = true;
    result.status = code;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    CloseHandle(inWrite);
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  return result;
}
