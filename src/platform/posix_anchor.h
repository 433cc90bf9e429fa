// POSIX: the anchored target folder, and paths below it reached from the folder's own descriptor.
#pragma once

#include <sys/types.h>

#include "platform/platform.h"
#include "platform/posix_text.h"

// The folder anchorDirectory checked: its descriptor (opened by the walk) and its path as given
// (without trailing separators; "/" stays), by which the paths below it are recognised.
struct FolderAnchor {
  int descriptor;
  size_t length;
  char path[systemPathBytes];
};

// The way to one path below the anchored folder.
struct AnchoredPath {
  int parent;        // descriptor of the path's folder, reached without following any link
  bool ownsParent;   // parent must be closed by releaseAnchoredPath (false: the anchor itself)
  const char *leaf;  // the path's last component, within the path given to resolveBelowAnchor
};

// Resolves path (system bytes) below folder, filling *out; false, with errno set, when path does
// not lie below it (or folder is null), or when a folder on the way is a link, missing or no folder.
bool resolveBelowAnchor(AnchoredFolder folder, const char *path, AnchoredPath *out);

// Closes what resolveBelowAnchor opened.
void releaseAnchoredPath(const AnchoredPath &path);

// Returns a new descriptor (its own open file, so a lock on it is its own) of the anchored folder
// itself when path is its path, else of the folder path names below it, opened without following
// any link; -1 with errno set otherwise.
int openAnchoredFolder(AnchoredFolder folder, const char *path);

// True when path (trailing separators aside) is the anchored folder's own path.
bool isAnchorPath(AnchoredFolder folder, const char *path);

// Returns a new descriptor of the anchored folder itself; -1 when folder is null.
int reopenAnchor(AnchoredFolder folder);

// True when path, resolved by the system as exec resolves it, names the very regular file that
// folder holds under that path (reached from its descriptor without following any link).
bool namesAnchoredFile(AnchoredFolder folder, const char *path);

// True for the owners a folder on the way may have: this user and root.
bool isTrustedOwner(uid_t owner);

// Makes resolveBelowAnchor walk folder by folder even where the kernel could resolve the whole
// way in one call (tests).
void setAnchorWalkOnly(bool walkOnly);
