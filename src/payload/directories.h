// Creating the missing directories above a file, remembering the ones known to exist.
#pragma once

#include <cstdint>

#include "payload/path_set.h"

// The folders known to exist in this run, the profile folder first.
extern PathSet directoryMemo;

// Forgets every remembered folder (a new run in the same process: tests).
void forgetDirectoryMemo();

// Creates the missing directories of path's parent chain; true when the parent exists at the end.
bool createParentDirectories(const char16_t *path);

// Creates the directory at path with its missing parents; true when it exists at the end.
bool createDirectoryAndParents(const char16_t *path);

// True when the directory is remembered, is a drive designator, was created or already existed.
bool createDirectoryMemoized(const char16_t *path);
