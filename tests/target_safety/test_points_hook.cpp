// Test image only: at each test point the launcher runs the shell command that the environment
// names for it (TEST_POINT_TARGET_CHECKED, TEST_POINT_CHILD_STARTING) and waits for it, so a test
// can act as another user in exactly that moment.
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"

void reachTestPoint(TestPoint point) {
  const char *command = getenv(point == TestPoint::targetChecked ? "TEST_POINT_TARGET_CHECKED" : "TEST_POINT_CHILD_STARTING");
  if (command == nullptr || *command == 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
    _exit(127);
  }
  if (pid > 0) waitpid(pid, nullptr, 0);
}
