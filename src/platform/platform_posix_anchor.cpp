// POSIX: the target folder and the whole way to it, checked once and then used through descriptors.
//
// Another local user who may write where the target folder lies (a shared /tmp, a shared program
// folder) could create the folder first and plant files or links in it, or own a folder above it
// and swap the target folder for one of their own after the check. So every folder from / down is
// walked through descriptors, as OpenSSH's StrictModes and sudo judge a path: each must belong to
// this user or root and let nobody else write in it, unless it is sticky (then nobody else can
// rename or remove what they do not own, and the next folder down must again be this user's or
// root's). A link on the way is followed only when this user or root made it. The target folder
// itself lets nobody else write at all. Once the whole way passes, nobody but this user and root
// can change what the target path names, and every later path below it starts at the descriptor
// opened for the check, where no link is followed. Linux resolves such a path in one call (openat2
// with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS); an older kernel gets the same walk folder by folder
// with O_NOFOLLOW.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_anchor.h"
#include "platform/posix_text.h"

// The one anchored folder of the process; its address is the AnchoredFolder handed out.
alignas(pageBufferAlignment) static FolderAnchor anchor = {-1, 0, {0}};
static bool walkOnly = false;

void setAnchorWalkOnly(bool only) { walkOnly = only; }

void forgetDirectoryAnchor() {
  if (anchor.descriptor >= 0) close(anchor.descriptor);
  anchor.descriptor = -1;
  anchor.path[0] = 0;
  anchor.length = 0;
}

bool isTrustedOwner(uid_t owner) { return owner == geteuid() || owner == 0; }

// Appends text of length bytes to path (capacity systemPathBytes); false when it does not fit.
static bool appendBytes(char *path, size_t *used, const char *text, size_t length) {
  if (*used + length + 1 > systemPathBytes) return false;
  memcpy(path + *used, text, length);
  *used += length;
  path[*used] = 0;
  return true;
}

// Writes the absolute path text into out with its "." and ".." components folded textually ("/.."
// stays "/") and no empty component; false when it does not fit.
static bool foldPath(const char *text, char *out) {
  size_t used = 0;
  out[0] = 0;
  for (const char *start = text; *start != 0;) {
    const char *end = strchr(start, '/');
    if (end == nullptr) end = start + strlen(start);
    const size_t length = static_cast<size_t>(end - start);
    if (length == 2 && start[0] == '.' && start[1] == '.') {
      while (used > 0 && out[used - 1] != '/') --used;
      if (used > 0) --used;
      out[used] = 0;
    } else if (length > 0 && !(length == 1 && start[0] == '.')) {
      if (!appendBytes(out, &used, "/", 1) || !appendBytes(out, &used, start, length)) return false;
    }
    start = *end == '/' ? end + 1 : end;
  }
  if (used == 0) return appendBytes(out, &used, "/", 1);
  return true;
}

// What a step that exists but is no folder answers: another user's file in the way is theirs to
// exchange for a folder of theirs at any moment; one of this user's is merely a folder that cannot
// be made there.
static DirectoryTrust judgeNonFolder(const struct stat &status) {
  return isTrustedOwner(status.st_uid) ? DirectoryTrust::missing : DirectoryTrust::notAFolder;
}

// Judges one folder on the way by what fstat tells of the descriptor opened for it.
static DirectoryTrust judgeFolder(const struct stat &status, bool isTarget) {
  if (!S_ISDIR(status.st_mode)) return judgeNonFolder(status);
  if (!isTrustedOwner(status.st_uid)) return DirectoryTrust::ownedByAnother;
  // Group write covers a POSIX ACL's named entries too: the mask shows in the group bits.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0) return DirectoryTrust::trusted;
  // In a sticky folder others may only add names of their own, which the next step refuses.
  if (!isTarget && (status.st_mode & S_ISVTX) != 0) return DirectoryTrust::trusted;
  return DirectoryTrust::writableByOthers;
}

// Ends a walk that refused folder: names it for the message and closes what the walk held.
static DirectoryTrust refuse(DirectoryTrust trust, int current, const char *folder, char16_t *failedFolder,
                             uint32_t failedCapacity) {
  if (current >= 0) close(current);
  if (failedFolder != nullptr && failedCapacity > 0) {
    copySystemBytesToBuffer(folder[0] == 0 ? "/" : folder, failedFolder, failedCapacity);
  }
  return trust;
}

// At most this many links are followed on the way, as the kernel's own limit for one path.
static constexpr int linksFollowedMax = 40;

// The walk's texts: what is still to walk (absolute, links put in place as they are met), the
// folder reached so far, room to compose the next way, and a link's own text. Process-wide, not
// on the stack: the walk runs at every start, and deep frames would cost pages of their own.
alignas(pageBufferAlignment) static char way[systemPathBytes];
alignas(pageBufferAlignment) static char walked[systemPathBytes];
alignas(pageBufferAlignment) static char composed[systemPathBytes];
alignas(pageBufferAlignment) static char linkText[PATH_MAX];
// The folder the walk never makes, folded; looked at only while hasUnmade, so that a walk that
// makes nothing never touches its page.
alignas(pageBufferAlignment) static char unmadeFolded[systemPathBytes];
static bool hasUnmade = false;

// Writes directory as the system's bytes into out without trailing separators ("/" stays); false
// when it is not absolute or cannot be had.
static bool givenPath(const char16_t *directory, char *out, size_t *length) {
  if (!pathToSystemBytes(directory, out) || out[0] != '/') return false;
  *length = strlen(out);
  while (*length > 1 && out[*length - 1] == '/') out[--*length] = 0;
  return true;
}

// True when the folder the walk reached (walked, folderLength bytes) is the one it never makes.
static bool isUnmade(size_t folderLength) {
  return hasUnmade && strlen(unmadeFolded) == folderLength && memcmp(unmadeFolded, walked, folderLength) == 0;
}

DirectoryTrust anchorDirectory(const char16_t *directory, bool create, const char16_t *unmade, AnchoredFolder *anchored,
                               char16_t *failedFolder, uint32_t failedCapacity) {
  // Whatever this walk answers, no earlier anchor stays usable beside it.
  *anchored = nullptr;
  forgetDirectoryAnchor();
  // The given paths are only folded here; walked is free until the walk begins.
  size_t pathLength = 0;
  // A folder that is no full path names nothing the walk could make.
  hasUnmade = create && unmade != nullptr && givenPath(unmade, walked, &pathLength) && foldPath(walked, unmadeFolded);
  if (!givenPath(directory, walked, &pathLength) || !foldPath(walked, way)) return DirectoryTrust::missing;
  int linksFollowed = 0;
  for (;;) {
    // Each walk starts at the root, so a link's target is checked from the top like any path.
    const bool rootIsTarget = strcmp(way, "/") == 0;
    int current = open("/", (rootIsTarget ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC);
    if (current < 0) return DirectoryTrust::missing;
    size_t walkedLength = 0;
    walked[0] = 0;
    struct stat status;
    DirectoryTrust trust = fstat(current, &status) == 0 ? judgeFolder(status, rootIsTarget) : DirectoryTrust::missing;
    if (trust != DirectoryTrust::trusted) return refuse(trust, current, walked, failedFolder, failedCapacity);
    const char *start = way + 1;
    bool restarted = false;
    bool madeHere = false;
    bool appearedHere = false;
    while (*start != 0) {
      const char *end = strchr(start, '/');
      if (end == nullptr) end = start + strlen(start);
      const bool isTarget = *end == 0;
      char name[NAME_MAX + 1];
      const size_t nameLength = static_cast<size_t>(end - start);
      if (nameLength > NAME_MAX) {
        close(current);
        return DirectoryTrust::missing;
      }
      memcpy(name, start, nameLength);
      name[nameLength] = 0;
      // The folder this step reaches, as the message would name it.
      size_t folderLength = walkedLength;
      if (!appendBytes(walked, &folderLength, "/", 1) || !appendBytes(walked, &folderLength, name, nameLength)) {
        close(current);
        return DirectoryTrust::missing;
      }
      // A folder on the way is only passed through, so one this user may search but not list
      // (0711) is opened as a path; the target folder is opened for reading, as it is used.
      const int access = isTarget ? O_RDONLY : O_PATH;
      const int next = openat(current, name, access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        const int error = errno;
        if (error == ENOENT && create) reachTestPoint(TestPoint::folderStepMissing);
        struct stat entry;
        const bool exists = fstatat(current, name, &entry, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && error == ENOENT && !appearedHere) {
          // Made a moment ago, by another launcher of this user's as a rule: the step is taken
          // again, once, rather than the folder given up as missing.
          appearedHere = true;
          walked[walkedLength] = 0;
          continue;
        }
        if (exists && S_ISLNK(entry.st_mode)) {
          // In a shared folder anyone may leave a link to a folder of this user's.
          if (!isTrustedOwner(entry.st_uid)) {
            return refuse(DirectoryTrust::ownedByAnother, current, walked, failedFolder, failedCapacity);
          }
          const ssize_t length = readlinkat(current, name, linkText, sizeof linkText - 1);
          close(current);
          if (length <= 0 || ++linksFollowed > linksFollowedMax) return DirectoryTrust::missing;
          linkText[length] = 0;
          // The link's text takes its place: relative to the folder that holds it, or from the root.
          size_t used = 0;
          composed[0] = 0;
          if (linkText[0] != '/' && !appendBytes(composed, &used, walked, walkedLength)) return DirectoryTrust::missing;
          if (!appendBytes(composed, &used, "/", 1) || !appendBytes(composed, &used, linkText, strlen(linkText)) ||
              !appendBytes(composed, &used, end, strlen(end)) || !foldPath(composed, way)) {
            return DirectoryTrust::missing;
          }
          restarted = true;
          break;
        }
        if (!exists && error == ENOENT && create && !madeHere && !isUnmade(folderLength)) {
          // Made from its checked parent, then opened and judged like any other: a name another
          // user took in a shared folder a moment before is theirs, and refused.
          madeHere = true;
          walked[walkedLength] = 0;
          if (mkdirat(current, name, 0700) == 0 || errno == EEXIST) continue;
        }
        // A folder this user may not even open is judged by its owner.
        if (exists && S_ISDIR(entry.st_mode) && !isTrustedOwner(entry.st_uid)) {
          return refuse(DirectoryTrust::ownedByAnother, current, walked, failedFolder, failedCapacity);
        }
        if (exists && !S_ISDIR(entry.st_mode) && judgeNonFolder(entry) != DirectoryTrust::missing) {
          return refuse(judgeNonFolder(entry), current, walked, failedFolder, failedCapacity);
        }
        close(current);
        errno = error;
        return DirectoryTrust::missing;
      }
      madeHere = false;
      appearedHere = false;
      close(current);
      current = next;
      trust = fstat(current, &status) == 0 ? judgeFolder(status, isTarget) : DirectoryTrust::missing;
      if (trust != DirectoryTrust::trusted) return refuse(trust, current, walked, failedFolder, failedCapacity);
      walkedLength = folderLength;
      start = isTarget ? end : end + 1;
    }
    if (restarted) continue;
    // The anchor is known by the path as given, which converts as it did at the start.
    if (!givenPath(directory, anchor.path, &anchor.length)) {
      close(current);
      return DirectoryTrust::missing;
    }
    anchor.descriptor = current;
    *anchored = &anchor;
    return DirectoryTrust::trusted;
  }
}

// The part of path below the anchored folder (without leading separators), or null when path does
// not lie below it.
static const char *relativeToAnchor(AnchoredFolder folder, const char *path) {
  if (folder == nullptr || folder->descriptor < 0) return nullptr;
  const size_t prefix = folder->length == 1 ? 1 : folder->length + 1;
  if (strncmp(path, folder->path, folder->length) != 0 || strlen(path) <= prefix || path[prefix - 1] != '/') {
    return nullptr;
  }
  const char *rest = path + prefix;
  while (*rest == '/') ++rest;
  return rest;
}

static bool isDotComponent(const char *name, size_t length) {
  return length == 0 || (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

// Opens folder (relative, no leading separator, length bytes) below the anchor without following
// any link, one component at a time; -1 with errno set when the way is blocked.
static int walkToFolder(int anchorDescriptor, const char *folder, size_t length) {
  int current = anchorDescriptor;
  size_t start = 0;
  while (start < length) {
    size_t end = start;
    while (end < length && folder[end] != '/') ++end;
    const size_t nameLength = end - start;
    char name[NAME_MAX + 1];
    const char *text = folder + start;
    start = end + 1;
    if (nameLength == 0) continue;
    if (isDotComponent(text, nameLength) || nameLength > NAME_MAX) {
      if (current != anchorDescriptor) close(current);
      errno = nameLength > NAME_MAX ? ENAMETOOLONG : EACCES;
      return -1;
    }
    memcpy(name, text, nameLength);
    name[nameLength] = 0;
    const int next = openat(current, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

static int openFolderBelowAnchor(int anchorDescriptor, const char *folder, size_t length) {
  if (!walkOnly) {
    char relative[systemPathBytes];
    memcpy(relative, folder, length);
    relative[length] = 0;
    open_how how = {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long descriptor = syscall(SYS_openat2, anchorDescriptor, relative, &how, sizeof how);
    if (descriptor >= 0) return static_cast<int>(descriptor);
    // Only a kernel (or a filter) without the call falls back; any other answer is the answer.
    if (errno != ENOSYS && errno != EPERM) return -1;
  }
  return walkToFolder(anchorDescriptor, folder, length);
}

bool resolveBelowAnchor(AnchoredFolder folder, const char *path, AnchoredPath *out) {
  const char *rest = relativeToAnchor(folder, path);
  if (rest == nullptr) {
    // Nothing outside the anchored folder is reached through it, and nothing without one.
    errno = EACCES;
    return false;
  }
  const char *cut = strrchr(rest, '/');
  out->leaf = cut == nullptr ? rest : cut + 1;
  if (isDotComponent(out->leaf, strlen(out->leaf))) {
    errno = EACCES;
    return false;
  }
  out->parent = folder->descriptor;
  out->ownsParent = false;
  if (cut == nullptr) return true;
  out->parent = openFolderBelowAnchor(folder->descriptor, rest, static_cast<size_t>(cut - rest));
  if (out->parent < 0) return false;
  out->ownsParent = true;
  return true;
}

void releaseAnchoredPath(const AnchoredPath &path) {
  if (path.ownsParent) close(path.parent);
}

int reopenAnchor(AnchoredFolder folder) {
  if (folder == nullptr || folder->descriptor < 0) return -1;
  return openat(folder->descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool isAnchorPath(AnchoredFolder folder, const char *path) {
  if (folder == nullptr) return false;
  size_t length = strlen(path);
  while (length > 1 && path[length - 1] == '/') --length;
  return length == folder->length && strncmp(path, folder->path, length) == 0;
}

int openAnchoredFolder(AnchoredFolder folder, const char *path) {
  if (isAnchorPath(folder, path)) return reopenAnchor(folder);
  AnchoredPath anchored;
  if (!resolveBelowAnchor(folder, path, &anchored)) return -1;
  const int descriptor = openat(anchored.parent, anchored.leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int error = errno;
  releaseAnchoredPath(anchored);
  errno = error;
  return descriptor;
}

bool namesAnchoredFile(AnchoredFolder folder, const char *path) {
  AnchoredPath anchored;
  if (!resolveBelowAnchor(folder, path, &anchored)) return false;
  struct stat held, named;
  const int file = openat(anchored.parent, anchored.leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  releaseAnchoredPath(anchored);
  // The path as exec takes it, links and all: it must arrive at the very file the anchor holds.
  const bool same = file >= 0 && fstat(file, &held) == 0 && S_ISREG(held.st_mode) && stat(path, &named) == 0 &&
                    held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  if (file >= 0) close(file);
  return same;
}
