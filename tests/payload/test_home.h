// The two things the payload module takes from elsewhere in the launcher, supplied by the test:
// the target directory and the "{HOME}" expansion that seeds the directory memo.
#pragma once

#include <string>

// The folder "{HOME}" expands to; the real profile folder unless a test changes it.
extern std::u16string testProfileFolder;

// When false, expanding "{HOME}" fails.
extern bool testProfileAvailable;

// Restores the real profile folder and a working expansion.
void resetTestProfile();

// Forgets every remembered directory, as a new run starts.
void resetDirectoryMemo();

// A fresh empty folder named after the running test (the same in a death test's child process).
std::string makeTestFolder();

// The text of an ASCII path as the launcher holds it.
std::u16string launcherPath(const std::string &path);
