/*
 * Starts a program with posix_spawn on three pipes, gathers its output until both output pipes
 * reach their end, and only then reaps it for its status. The environment and argument lists are
 * built first as strings that own the text, then as pointer arrays for the spawn. One poll loop
 * serves both the reading and the optional kill, so the time limit needs no extra thread. A failed
 * spawn skips the loop and leaves only the error number in the result.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>

#include "process_runner.h"

extern char **environ;

RunResult runProgram(const std::string &program, const RunOptions &options) {
  RunResult result;
  std::map<std::string, std::string> variables;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const char *equals = strchr(*entry, '=');
    if (equals != nullptr) variables[std::string(static_cast<const char *>(*entry), equals)] = equals + 1;
  }
  for (const auto &change : options.environment) {
    if (change.second) {
      variables[change.first] = *change.second;
    } else {
      variables.erase(change.first);
    }
  }
  std::vector<std::string> environmentTexts;
  for (const auto &variable : variables) environmentTexts.push_back(variable.first + "=" + variable.second);
  std::vector<char *> environment;
  // The pointers refer into environmentTexts, which must not change or grow until the spawn is
  // done.
  for (auto &text : environmentTexts) environment.push_back(&text[0]);
  environment.push_back(nullptr);

  std::vector<std::string> argumentTexts{program};
  argumentTexts.insert(argumentTexts.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char *> arguments;
  for (auto &text : argumentTexts) arguments.push_back(&text[0]);
  arguments.push_back(nullptr);

  int outPipe[2], errPipe[2], inPipe[2];
  // Close-on-exec keeps the pipes' own descriptors out of the program; the dup2 copies on 0, 1 and
  // 2 survive. If it inherited inPipe[1], its standard input would never end.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(inPipe, O_CLOEXEC) != 0) {
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.noStandardHandles) {
    posix_spawn_file_actions_addclose(&actions, 0);
    posix_spawn_file_actions_addclose(&actions, 1);
    posix_spawn_file_actions_addclose(&actions, 2);
  } else {
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  }
  if (!options.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  }
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, arguments.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  // The caller must drop its own write ends, or read would never return 0 and the loop below would
  // not finish.
  close(outPipe[1]);
  close(errPipe[1]);
  close(inPipe[0]);
  if (failed != 0) result.startError = static_cast<uint32_t>(failed);
  if (failed == 0) {
    if (!options.input.empty()) {
      ssize_t ignored = write(inPipe[1], options.input.data(), options.input.size());
      (void)ignored;
    }
    close(inPipe[1]);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string *into[2] = {&result.out, &result.err};
    int open = 2;
    bool clockStarted = options.killOnceExists.empty();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.killAfterMilliseconds);
    bool deadlineHandled = false;
    while (open > 0) {
      int timeout = -1;
      if (options.killAfterMilliseconds > 0 && !deadlineHandled) {
        if (!clockStarted && access(options.killOnceExists.c_str(), F_OK) == 0) {
          clockStarted = true;
          deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.killAfterMilliseconds);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Until the awaited path exists, poll wakes after a millisecond to look again; afterwards
        // it sleeps at most for the time left.
        timeout = !clockStarted ? 1 : left.count() > 0 ? static_cast<int>(left.count()) : 0;
      }
      const int ready = poll(fds, 2, timeout);
      if (ready < 0) break;
      if (ready == 0 && !clockStarted) continue;
      if (ready == 0) {
        // Still running when its time ran out; the pipes close as it dies.
        siginfo_t state{};
        // WNOWAIT leaves an ended child for the waitpid below, and si_pid stays 0 while it still
        // runs. Thus a program that has ended while something else holds its pipes is not reported
        // as killed.
        if (waitid(P_PID, static_cast<id_t>(pid), &state, WEXITED | WNOHANG | WNOWAIT) == 0 && state.si_pid == 0) {
          kill(pid, SIGKILL);
          result.killed = true;
        }
        deadlineHandled = true;
        continue;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
          into[i]->append(buffer, static_cast<size_t>(got));
        } else {
          // poll skips negative descriptors, so a finished stream no longer wakes the loop;
          // outPipe and errPipe still hold the numbers for the final close.
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.started = true;
    // A program ended by SIGKILL (9) gives 128 + 9 = 137.
    result.status = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status))
                                      : 128u + static_cast<uint32_t>(WTERMSIG(status));
  } else {
    close(inPipe[1]);
  }
  close(outPipe[0]);
  close(errPipe[0]);
  return result;
}
