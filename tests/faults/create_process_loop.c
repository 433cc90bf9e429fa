/* Starts a tiny program again and again and tallies how each CreateProcessW ends, to tell a
   failure of Wine's own process start (ERROR_INTERNAL_ERROR, 1359) from one of the launcher's.
   Not part of the test suite; run by hand under load, several at once, e.g.:
     x86_64-w64-mingw32-gcc -O2 -municode -static -o create_process_loop.exe create_process_loop.c
     echo 'int main(void) { return 7; }' > seven.c && x86_64-w64-mingw32-gcc -static -o seven.exe seven.c
     scripts/wine-run.sh create_process_loop.exe 200 'Z:\path\to\seven.exe' pipes
   Arguments: COUNT PROGRAM MODE.
   MODE plain: no handles given; pipes: inheritable pipes as standard handles and a Unicode
   environment block, as a test driver starts programs; job: suspended, put in a kill-on-close
   job, then resumed, as the launcher starts its child. PROGRAM (a Windows path) exits 7. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

int wmain(int argc, wchar_t **argv) {
  if (argc != 4) return 2;
  const int count = _wtoi(argv[1]);
  const int pipes = wcscmp(argv[3], L"pipes") == 0, job = wcscmp(argv[3], L"job") == 0;
  int ok = 0, failedOther = 0, failed1359 = 0, badExit = 0;
  HANDLE jobObject = NULL;
  if (job) {
    jobObject = CreateJobObjectW(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {0};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    SetInformationJobObject(jobObject, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  for (int i = 0; i < count; ++i) {
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION process = {0};
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
    HANDLE outRead = NULL, outWrite = NULL;
    wchar_t line[1024];
    _snwprintf(line, 1024, L"\"%ls\"", argv[2]);
    wchar_t *environment = NULL;
    if (pipes) {
      CreatePipe(&outRead, &outWrite, &inheritable, 0);
      SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdOutput = outWrite;
      startup.hStdError = outWrite;
      environment = GetEnvironmentStringsW();
    }
    const BOOL created = CreateProcessW(argv[2], line, NULL, NULL, pipes || job, (job ? CREATE_SUSPENDED : 0) |
                                        (pipes ? CREATE_UNICODE_ENVIRONMENT : 0), environment, NULL, &startup, &process);
    const DWORD error = GetLastError();
    if (environment != NULL) FreeEnvironmentStringsW(environment);
    if (outWrite != NULL) CloseHandle(outWrite);
    if (!created) {
      if (error == ERROR_INTERNAL_ERROR) ++failed1359; else ++failedOther;
      printf("start %d: error %lu\n", i, error);
      fflush(stdout);
      if (outRead != NULL) CloseHandle(outRead);
      continue;
    }
    if (job) {
      AssignProcessToJobObject(jobObject, process.hProcess);
      ResumeThread(process.hThread);
    }
    if (outRead != NULL) {
      char buffer[256];
      DWORD got;
      while (ReadFile(outRead, buffer, sizeof buffer, &got, NULL) && got > 0) {}
      CloseHandle(outRead);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    if (code != 7) { ++badExit; printf("start %d: exit %lu\n", i, code); fflush(stdout); } else ++ok;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  printf("ok=%d error1359=%d othererror=%d badexit=%d\n", ok, failed1359, failedOther, badExit);
  return 0;
}
