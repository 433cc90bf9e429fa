// Windows: a child that ends with its launcher.
//
// The child goes into a job object whose only handle the launcher holds (not inheritable, so no
// child keeps it open). The job kills its processes when that handle closes, which the system does
// however the launcher ends: a normal exit (the child has ended by then), a crash, TerminateProcess
// from a task manager, a supervisor or a CI time limit. Silent breakaway keeps every process the
// child starts out of the job, so the child's own children are never touched.
//
// Tying is an addition, never a condition of the start: when the launcher runs inside a job that
// forbids nesting (systems before Windows 8) or when any call fails, the child runs untied.
#include "platform/win32_job.h"

#include "platform/platform.h"

static bool childrenTied = false;
static HANDLE launcherJob = nullptr;
static bool jobRefused = false;

void setChildTiedToLauncher(bool tied) { childrenTied = tied; }

bool childrenAreTied() { return childrenTied; }

// Sets the job's limit flags; false when the system refuses.
static bool setJobLimits(HANDLE job, DWORD flags) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  ZeroMemory(&limits, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = flags;
  return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) != 0;
}

// Returns the job, creating it on first use; null when the system refuses one.
static HANDLE killOnCloseJob() {
  if (launcherJob != nullptr || jobRefused) return launcherJob;
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) {
    jobRefused = true;
    return nullptr;
  }
  if (!setJobLimits(job, JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK)) {
    CloseHandle(job);
    jobRefused = true;
    return nullptr;
  }
  // Kept open for the rest of the process: closing it is what ends the child.
  launcherJob = job;
  return launcherJob;
}

void tieChildProcess(HANDLE process) {
  if (!childrenTied) return;
  HANDLE job = killOnCloseJob();
  if (job != nullptr) AssignProcessToJobObject(job, process);
}

void releaseChildTie() {
  // Processes in a job of the child's own are nested in this one, which silent breakaway does not
  // reach: closing the job would end them. A child that ended on its own leaves them running.
  if (launcherJob != nullptr) setJobLimits(launcherJob, JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK);
}
