// POSIX: the versions of one application side by side in one folder, which of them runs, and
// taking away the ones nothing runs from.
//
// A version folder is in use while some process holds a shared flock on its mark: the launcher
// takes it before it measures anything, and the descriptor is the one the launcher keeps open
// across exec and hands to its child, so the lock lasts exactly as long as the last of them, however
// they end. A remover takes the exclusive lock without waiting, which tells it that nobody holds
// the folder, renames the folder while it holds the lock, and only then lets go: a launcher that
// waited for its shared lock meanwhile finds its folder's name gone and starts over.
//
// Everything is reached from descriptors: the versions' home is the anchored target folder's
// parent, and each sibling is opened without following a link and judged by what fstat says of
// that descriptor, as the walk to the target folder judges each folder on the way.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/stat.h>
#include <sys/syscall.h>

#include "platform/platform.h"
#include "platform/posix_anchor.h"
#include "platform/posix_text.h"

// The held mark: open for the rest of the process and inherited by its child and across exec.
static int heldMark = -1;

// renameat2 with RENAME_NOREPLACE through the system call itself: not every C library the
// launcher is linked with wraps it.
static int renameWithoutReplacing(int folder, const char *from, const char *to) {
  constexpr unsigned int renameNoReplace = 1;  // RENAME_NOREPLACE
  return static_cast<int>(syscall(SYS_renameat2, folder, from, folder, to, renameNoReplace));
}

static bool isSameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The mark's name as system bytes; false when it stands for none or is too long for a name.
static bool markLeaf(const char16_t *name, char (&leaf)[NAME_MAX + 1]) {
  bool exact = true;
  return copyTextToSystemBytes(name, leaf, sizeof leaf, &exact) < sizeof leaf && exact;
}

// True while path still leads (following links, as the walk to it did) to the folder open as folder.
static bool pathStillNames(const char *path, int folder) {
  struct stat named, held;
  return stat(path, &named) == 0 && fstat(folder, &held) == 0 && isSameFile(named, held);
}

static void lockOrRetry(int descriptor, int operation) {
  while (flock(descriptor, operation) != 0 && errno == EINTR) {
  }
}

static MarkHold holdMarkIn(int folder, const char *path, const char16_t *name) {
  char leaf[NAME_MAX + 1];
  if (!markLeaf(name, leaf)) return MarkHold::absent;
  if (heldMark >= 0) return MarkHold::held;
  // Not close-on-exec: the child and a program the launcher becomes keep the folder in use. Read
  // only, so a child can do nothing to the mark through it that it could not do anyway.
  const int mark = openat(folder, leaf, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  struct stat status;
  if (mark >= 0 && (fstat(mark, &status) != 0 || !S_ISREG(status.st_mode))) {
    close(mark);
    return pathStillNames(path, folder) ? MarkHold::absent : MarkHold::moved;
  }
  if (mark < 0) return pathStillNames(path, folder) ? MarkHold::absent : MarkHold::moved;
  // Waits only while a remover renames the folder; afterwards the name tells whether it did.
  lockOrRetry(mark, LOCK_SH);
  if (!pathStillNames(path, folder)) {
    close(mark);
    return MarkHold::moved;
  }
  heldMark = mark;
  return MarkHold::held;
}

MarkHold holdFolderMark(AnchoredFolder anchored, const char16_t *name) {
  const int folder = reopenAnchor(anchored);
  if (folder < 0) return MarkHold::absent;
  const MarkHold hold = holdMarkIn(folder, anchored->path, name);
  close(folder);
  return hold;
}

static bool writeWhole(int descriptor, const void *content, uint32_t length) {
  const char *at = static_cast<const char *>(content);
  while (length > 0) {
    const ssize_t written = write(descriptor, at, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    at += written;
    length -= static_cast<uint32_t>(written);
  }
  return true;
}

MarkHold createFolderMark(AnchoredFolder anchored, const char16_t *name, const void *content, uint32_t length) {
  char leaf[NAME_MAX + 1];
  const int folder = reopenAnchor(anchored);
  if (folder < 0 || !markLeaf(name, leaf)) {
    if (folder >= 0) close(folder);
    return MarkHold::absent;
  }
  const int mark = openat(folder, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (mark >= 0) {
    // Held from the moment it exists, so no remover can take the folder while the mark is new.
    lockOrRetry(mark, LOCK_SH);
    if (!writeWhole(mark, content, length)) unlinkat(folder, leaf, 0);
  }
  // The writable descriptor stays with this process alone; the held one is read-only.
  const MarkHold hold = holdMarkIn(folder, anchored->path, name);
  if (mark >= 0) close(mark);
  close(folder);
  return hold;
}

// ---- removal ----------------------------------------------------------------------------------

static constexpr char removalPrefix[] = "~unpack.";
static constexpr char removalSuffix[] = ".old";

// A removal name: "~unpack.<process id>.<number>.old".
static bool isRemovalName(const char *name) {
  const size_t length = strlen(name);
  const size_t prefix = sizeof removalPrefix - 1, suffix = sizeof removalSuffix - 1;
  if (length <= prefix + suffix || memcmp(name, removalPrefix, prefix) != 0) return false;
  if (memcmp(name + length - suffix, removalSuffix, suffix) != 0) return false;
  for (size_t at = prefix; at < length - suffix; ++at) {
    if ((name[at] < '0' || name[at] > '9') && name[at] != '.') return false;
  }
  return true;
}

// A folder this deep below a removed version is left in place: each level holds a descriptor.
static constexpr int removalDepthMax = 200;

// The mount that name in folder (name empty: folder itself) lies on, and its type, never through a
// link. A bind mount of the same file system has a device number of its own only sometimes, a
// mount id always; false where the kernel gives none (before Linux 5.8), so nothing is entered.
static bool mountOf(int folder, const char *name, uint64_t *mount, mode_t *mode) {
  struct statx status;
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == 0 ? AT_EMPTY_PATH : 0);
  // Through the system call itself: not every C library the launcher is linked with wraps it.
  if (syscall(SYS_statx, folder, name, flags, STATX_TYPE | STATX_MNT_ID, &status) != 0 ||
      (status.stx_mask & STATX_MNT_ID) == 0) {
    return false;
  }
  *mount = status.stx_mnt_id;
  *mode = status.stx_mode;
  return true;
}

// Empties folder (on mount) without following any link or crossing into another mount; keep is
// left in folder's own listing (null: nothing kept). True when nothing but keep is left.
static bool emptyFolder(int folder, uint64_t mount, const char *keep, int depth) {
  struct stat own;
  // This user's folders that the application made unwritable still give up their names.
  if (fstat(folder, &own) == 0 && own.st_uid == geteuid() && (own.st_mode & S_IRWXU) != S_IRWXU) {
    fchmod(folder, (own.st_mode & 07777) | S_IRWXU);
  }
  const int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR *listing = listed >= 0 ? fdopendir(listed) : nullptr;
  if (listing == nullptr) {
    if (listed >= 0) close(listed);
    return false;
  }
  bool emptied = true;
  // Entries removed while the list is read may shift it; a second reading finds any it skipped.
  for (int pass = 0; pass < 2; ++pass) {
    bool removedAny = false;
    emptied = true;
    rewinddir(listing);
    while (const dirent *entry = readdir(listing)) {
      const char *name = entry->d_name;
      if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
      if (keep != nullptr && strcmp(name, keep) == 0) continue;
      uint64_t entryMount = 0;
      mode_t mode = 0;
      if (!mountOf(folder, name, &entryMount, &mode)) {
        emptied = false;
        continue;
      }
      if (S_ISDIR(mode)) {
        if (entryMount != mount || depth >= removalDepthMax) {
          emptied = false;
          continue;
        }
        const int below = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // What was looked at must be what was opened: a mount put there meanwhile stays.
        uint64_t belowMount = 0;
        const bool same = below >= 0 && mountOf(below, "", &belowMount, &mode) && belowMount == mount;
        const bool belowEmptied = same && emptyFolder(below, mount, nullptr, depth + 1);
        if (below >= 0) close(below);
        if (!belowEmptied || unlinkat(folder, name, AT_REMOVEDIR) != 0) {
          emptied = false;
          continue;
        }
      } else if (unlinkat(folder, name, 0) != 0) {
        emptied = false;
        continue;
      }
      removedAny = true;
    }
    if (emptied || !removedAny) break;
  }
  closedir(listing);
  return emptied;
}

// The mark of a sibling when it is this application's: a regular file of content's length and
// bytes; -1 otherwise.
static int openMatchingMark(int sibling, const char *leaf, const void *content, uint32_t length) {
  const int mark = openat(sibling, leaf, O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (mark < 0) return -1;
  struct stat status;
  alignas(pageBufferAlignment) static unsigned char read[65536 + 1];
  bool matches = fstat(mark, &status) == 0 && S_ISREG(status.st_mode) && isTrustedOwner(status.st_uid) &&
                 status.st_size == static_cast<off_t>(length);
  for (uint32_t at = 0; matches && at < length;) {
    const uint32_t chunk = length - at < sizeof read ? length - at : static_cast<uint32_t>(sizeof read - 1);
    const ssize_t got = pread(mark, read, chunk, at);
    matches = got == static_cast<ssize_t>(chunk) &&
              memcmp(read, static_cast<const unsigned char *>(content) + at, chunk) == 0;
    at += chunk;
  }
  if (!matches) {
    close(mark);
    return -1;
  }
  return mark;
}

static unsigned removalsMade = 0;

// Takes one sibling of home away when it is a version of this application that nothing runs from.
static void removeSibling(int home, uint64_t homeMount, const struct stat &current, const char *name,
                          const char *leaf, const void *content, uint32_t length) {
  const int sibling = openat(home, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sibling < 0) return;
  struct stat status;
  uint64_t mount = 0;
  mode_t mode = 0;
  if (fstat(sibling, &status) != 0 || isSameFile(status, current) || !mountOf(sibling, "", &mount, &mode) ||
      mount != homeMount || !isTrustedOwner(status.st_uid) || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(sibling);
    return;
  }
  const bool renamed = isRemovalName(name);
  const int mark = openMatchingMark(sibling, leaf, content, length);
  if (mark < 0) {
    // The mark goes last, so a removal cut short after it leaves an empty folder: only that is
    // finished without one.
    if (renamed) unlinkat(home, name, AT_REMOVEDIR);
    close(sibling);
    return;
  }
  // Some process runs from it (or a launcher is just taking it): it stays for a later start.
  if (flock(mark, LOCK_EX | LOCK_NB) != 0) {
    close(mark);
    close(sibling);
    return;
  }
  char removalName[64];
  const char *removing = name;
  if (!renamed) {
    snprintf(removalName, sizeof removalName, "%s%ld.%u%s", removalPrefix, static_cast<long>(getpid()), removalsMade++,
             removalSuffix);
    struct stat named;
    const bool stillThere = fstatat(home, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && isSameFile(named, status);
    if (!stillThere || renameWithoutReplacing(home, name, removalName) != 0) {
      close(mark);
      close(sibling);
      return;
    }
    removing = removalName;
  }
  // A launcher that waited for the mark finds the version's name gone and unpacks it anew.
  close(mark);
  if (emptyFolder(sibling, mount, leaf, 0) && unlinkat(sibling, leaf, 0) == 0) {
    unlinkat(home, removing, AT_REMOVEDIR);
  }
  close(sibling);
}

void removeMarkedSiblings(AnchoredFolder anchored, const char16_t *name, const void *content, uint32_t length) {
  char leaf[NAME_MAX + 1];
  const int folder = reopenAnchor(anchored);
  if (folder < 0) return;
  const char *path = anchored->path;
  const int home = markLeaf(name, leaf) && strcmp(path, "/") != 0
                       ? openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : -1;
  struct stat current, homeStatus, named;
  uint64_t homeMount = 0;
  mode_t homeMode = 0;
  const char *ownName = strrchr(path, '/') + 1;
  // Only a version folder that is itself a real folder of its home: one reached through a link
  // has no siblings of its own.
  const bool sound = home >= 0 && fstat(folder, &current) == 0 && fstat(home, &homeStatus) == 0 &&
                     fstatat(home, ownName, &named, AT_SYMLINK_NOFOLLOW) == 0 && isSameFile(named, current) &&
                     isTrustedOwner(homeStatus.st_uid) && mountOf(home, "", &homeMount, &homeMode) &&
                     ((homeStatus.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (homeStatus.st_mode & S_ISVTX) != 0);
  close(folder);
  const int listed = sound ? openat(home, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  DIR *listing = listed >= 0 ? fdopendir(listed) : nullptr;
  if (listing == nullptr && listed >= 0) close(listed);
  while (listing != nullptr) {
    const dirent *entry = readdir(listing);
    if (entry == nullptr) break;
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    removeSibling(home, homeMount, current, entry->d_name, leaf, content, length);
  }
  if (listing != nullptr) closedir(listing);
  if (home >= 0) close(home);
}
