// What the packer needs from the operating system, declared once; pack_system_posix.cpp and
// pack_system_win32.cpp define it and CMake compiles one of them. Paths are std::filesystem paths
// (wide on Windows), text is UTF-8, failures leave errno set for strerror.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

// The packer itself, with its arguments as UTF-8 (argv[0] is the program); returns the exit status.
int runPacker(int argc, char **argv);

// Opens path with a stdio mode ("rb", "wb"); nullptr with errno set when it cannot.
FILE *openFile(const std::filesystem::path &path, const char *mode);

// Creates path for binary writing, failing with EEXIST when it is there; nullptr with errno set.
// The file may be removed while open, so an interrupted run can delete it.
FILE *createNewFile(const std::filesystem::path &path);

// Creates path for reading and writing, failing with EEXIST when it is there; the file is gone as
// soon as it is closed or the process ends however it ends. nullptr with errno set.
FILE *createScratchFile(const std::filesystem::path &path);

// Moves file's position to offset from its start; false with errno set.
bool seekFile(FILE *file, uint64_t offset);

// Writes file's buffers through to the disk; false with errno set.
bool syncFile(FILE *file);

// Moves from to to, replacing a file there; false with errno set.
bool replaceFile(const std::filesystem::path &from, const std::filesystem::path &to);

// What tells one file from every other while it exists: its device and inode on POSIX, its
// volume serial number and file ID on Windows; two paths with one identity are one file.
struct FileIdentity {
  uint64_t volume = 0, file = 0;
};

// Sets *identity to that of the file or folder at path (links followed); false when there is
// none (no such file) or it cannot be read.
bool fileIdentity(const std::filesystem::path &path, FileIdentity *identity);

// Removes the file path; a missing file is no failure worth reporting, so nothing is returned.
void removeFile(const std::filesystem::path &path);

// This process's id, which makes temporary names unique among packers running at once.
unsigned long currentProcessId();

// True when a process of that id runs (or may: one the system will not tell about counts as
// running); false when there is none.
bool processIsRunning(unsigned long id);

// True when standard error is a terminal (a console on Windows) that shows a progress line.
bool errorStreamIsTerminal();

// Until the next call, an interruption (Ctrl+C, termination) removes path before the process ends
// as the interruption would end it; an empty path removes nothing.
void removeOnInterrupt(const std::filesystem::path &path);

// The folder of the running packer, where it looks for its stubs; empty when the system does not tell.
std::filesystem::path packerFolder();

// The upper case of one UTF-16 unit outside ASCII, a simple one-to-one mapping as Windows compares
// file names; the unit itself where it has none (or the system gives no table).
char16_t upperCaseUnit(char16_t unit);

// The folders a launcher's spec names by {CACHE_DIR}, {HOME} and {TEMP}.
enum class UserFolder { cache, home, temp };

// Sets *path (UTF-8) to the folder a launcher started now by this user would take for folder, as
// the launcher finds it on this system, trailing separators left as the system gives them; false
// when the system gives none.
bool userFolderPath(UserFolder folder, std::string *path);

// True when the packer runs on Windows, where a Windows launcher's folder can be told.
bool systemIsWindows();
