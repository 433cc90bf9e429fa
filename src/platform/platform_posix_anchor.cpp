// POSIX: the target folder, checked once and then used through its own descriptor.
//
// Another local user who may write where the target folder lies (a shared /tmp, a shared program
// folder) could create the folder first and plant files or links in it. So the folder must belong
// to this user (or root) and be writable by nobody else, and every later path below it starts at
// the descriptor opened for that check: renaming or replacing the folder afterwards changes
// nothing, and no link inside it is followed. Linux resolves such a path in one call (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS); an older kernel gets the same walk folder by folder with
// O_NOFOLLOW.
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_anchor.h"
#include "platform/posix_text.h"

static int anchorDescriptor = -1;
static std::string anchorPath;  // without trailing separators ("/" stays)
static bool walkOnly = false;

void setAnchorWalkOnly(bool only) { walkOnly = only; }

void dropAnchor() {
  if (anchorDescriptor >= 0) close(anchorDescriptor);
  anchorDescriptor = -1;
  anchorPath.clear();
}

void forgetDirectoryAnchor() { dropAnchor(); }

static bool isTrustedOwner(uid_t owner) { return owner == geteuid() || owner == 0; }

DirectoryTrust anchorDirectory(const char16_t *directory) {
  std::string path;
  if (!textToSystemBytes(directory, &path) || path.empty()) return DirectoryTrust::missing;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // A link in the folder's place is followed only when this user (or root) made it: in a shared
  // folder anyone may leave a link to a folder of the victim's.
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return DirectoryTrust::missing;
  if (S_ISLNK(status.st_mode) && !isTrustedOwner(status.st_uid)) return DirectoryTrust::ownedByAnother;
  const int descriptor = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    // A folder this user may not even open is judged by what stat tells of it.
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && !isTrustedOwner(status.st_uid)) {
      return DirectoryTrust::ownedByAnother;
    }
    return DirectoryTrust::missing;
  }
  if (fstat(descriptor, &status) != 0) {
    close(descriptor);
    return DirectoryTrust::missing;
  }
  if (!isTrustedOwner(status.st_uid)) {
    close(descriptor);
    return DirectoryTrust::ownedByAnother;
  }
  // Group write covers a POSIX ACL's named entries too: the mask shows in the group bits.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(descriptor);
    return DirectoryTrust::writableByOthers;
  }
  dropAnchor();
  anchorDescriptor = descriptor;
  anchorPath = path;
  return DirectoryTrust::trusted;
}

// The part of path below the anchor, or false when path does not lie below it.
static bool relativeToAnchor(const std::string &path, std::string *rest) {
  if (anchorDescriptor < 0) return false;
  const size_t prefix = anchorPath == "/" ? 1 : anchorPath.size() + 1;
  if (path.size() <= prefix || path.compare(0, anchorPath.size(), anchorPath) != 0 || path[prefix - 1] != '/') {
    return false;
  }
  size_t start = prefix;
  while (start < path.size() && path[start] == '/') ++start;
  *rest = path.substr(start);
  return true;
}

static bool isDotComponent(const std::string &name) { return name.empty() || name == "." || name == ".."; }

// Opens folder (relative, no leading separator) below the anchor without following any link, one
// component at a time; -1 with errno set when the way is blocked.
static int walkToFolder(const std::string &folder) {
  int current = anchorDescriptor;
  size_t start = 0;
  while (start < folder.size()) {
    size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    const std::string name = folder.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    if (isDotComponent(name)) {
      if (current != anchorDescriptor) close(current);
      errno = EACCES;
      return -1;
    }
    const int next = openat(current, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    if (current != anchorDescriptor) close(current);
    if (next < 0) {
      errno = error;
      return -1;
    }
    current = next;
  }
  if (current == anchorDescriptor) current = openat(anchorDescriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return current;
}

static int openFolderBelowAnchor(const std::string &folder) {
  if (!walkOnly) {
    open_how how = {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long descriptor = syscall(SYS_openat2, anchorDescriptor, folder.c_str(), &how, sizeof how);
    if (descriptor >= 0) return static_cast<int>(descriptor);
    // Only a kernel (or a filter) without the call falls back; any other answer is the answer.
    if (errno != ENOSYS && errno != EPERM) return -1;
  }
  return walkToFolder(folder);
}

AnchorResolution resolveBelowAnchor(const std::string &path, AnchoredPath *out) {
  std::string rest;
  if (!relativeToAnchor(path, &rest)) return AnchorResolution::unrelated;
  const size_t cut = rest.rfind('/');
  out->leaf = cut == std::string::npos ? rest : rest.substr(cut + 1);
  if (isDotComponent(out->leaf)) {
    errno = EACCES;
    return AnchorResolution::blocked;
  }
  out->parent = anchorDescriptor;
  out->ownsParent = false;
  if (cut == std::string::npos) return AnchorResolution::resolved;
  out->parent = openFolderBelowAnchor(rest.substr(0, cut));
  if (out->parent < 0) return AnchorResolution::blocked;
  out->ownsParent = true;
  return AnchorResolution::resolved;
}

void releaseAnchoredPath(const AnchoredPath &path) {
  if (path.ownsParent) close(path.parent);
}

int reopenAnchorFor(const std::string &path) {
  if (anchorDescriptor < 0) return -1;
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed != anchorPath) return -1;
  return openat(anchorDescriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}
