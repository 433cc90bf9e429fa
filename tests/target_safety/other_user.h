// The other local user of the whole-path tests: nobody, reached through setpriv by tests that run
// as root (the victim).
#pragma once

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

constexpr uid_t otherUser = 65534;  // nobody

// A shell command run as the other user.
inline std::string asOther(const std::string &command) {
  const std::string id = std::to_string(otherUser);
  return "/usr/bin/setpriv --reuid=" + id + " --regid=" + id + " --clear-groups /bin/sh -c '" + command + "'";
}

// Makes folder (and what is missing above it) with mode and owner.
inline void makeFolder(const std::filesystem::path &folder, mode_t mode, uid_t owner) {
  std::filesystem::create_directories(folder);
  ASSERT_EQ(chmod(folder.c_str(), mode), 0);
  ASSERT_EQ(lchown(folder.c_str(), owner, owner), 0);
}
