// POSIX: paths below the anchored target folder, reached from the folder's own descriptor.
#pragma once

#include <sys/types.h>

// The way to one path below the anchored folder.
struct AnchoredPath {
  int parent;        // descriptor of the path's folder, reached without following any link
  bool ownsParent;   // parent must be closed by releaseAnchoredPath (false: the anchor itself)
  const char *leaf;  // the path's last component, within the path given to resolveBelowAnchor
};

enum class AnchorResolution { unrelated, resolved, blocked };

// Resolves path (system bytes): unrelated when it does not lie below the anchored folder (or none
// is anchored); blocked, with errno set, when a folder on the way is a link, missing or no folder;
// otherwise resolved, filling *out.
AnchorResolution resolveBelowAnchor(const char *path, AnchoredPath *out);

// Closes what resolveBelowAnchor opened.
void releaseAnchoredPath(const AnchoredPath &path);

// Returns a new descriptor of the anchored folder (its own open file, so a lock on it is its own)
// when path names that folder itself; -1 otherwise.
int reopenAnchorFor(const char *path);

// Returns a new descriptor of the anchored folder when directory names that folder itself, with
// *path the folder's path (valid until the anchor changes); -1 otherwise. directory is converted
// in the walk's own scratch text, which is free whenever no walk runs.
int reopenAnchorForDirectory(const char16_t *directory, const char **path);

// True for the owners a folder on the way may have: this user and root.
bool isTrustedOwner(uid_t owner);

// Makes resolveBelowAnchor walk folder by folder even where the kernel could resolve the whole
// way in one call (tests).
void setAnchorWalkOnly(bool walkOnly);

// Forgets the anchor, closing it (tests).
void dropAnchor();
