// The two things the payload module takes from elsewhere in the launcher, supplied by the test:
// the target directory and the "{HOME}" expansion that seeds the directory memo.
#pragma once

#include <filesystem>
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

// The path below target of a block entry's name (folders separated by backslashes).
std::filesystem::path entryPathBelow(const std::string &target, const std::string &name);

// Dates every regular file below target a year back, so a later write shows in its time.
void ageFilesBelow(const std::string &target);

// True while the file still carries an age that ageFilesBelow gave it: nothing wrote it since (the
// system may round the time it was given, so it is not compared exactly).
bool isAgedFile(const std::filesystem::path &path);
