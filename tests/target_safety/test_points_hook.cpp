// Test image only: at each test point the launcher runs the shell command that the environment
// names for it (TEST_POINT_TARGET_CHECKED, TEST_POINT_CHILD_STARTING, TEST_POINT_FOLDER_MISSING)
// and waits for it, so a test can act as another user, or another launcher, in exactly that moment.
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"

void reachTestPoint(TestPoint point) {
  const char *variable = "TEST_POINT_CHILD_STARTING";
  if (point == TestPoint::targetChecked) variable = "TEST_POINT_TARGET_CHECKED";
  if (point == TestPoint::folderStepMissing) variable = "TEST_POINT_FOLDER_MISSING";
  const char *command = getenv(variable);
  if (command == nullptr || *command == 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
    _exit(127);
  }
  if (pid > 0) waitpid(pid, nullptr, 0);
}
