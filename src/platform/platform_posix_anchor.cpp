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

// Folds "." and ".." components of an absolute path textually ("/.." stays "/").
static std::string foldPath(const std::string &path) {
  std::string folded;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      const size_t cut = folded.rfind('/');
      folded.erase(cut == std::string::npos ? 0 : cut);
      continue;
    }
    folded += '/';
    folded += name;
  }
  return folded.empty() ? "/" : folded;
}

// Judges one folder on the way by what fstat tells of the descriptor opened for it.
static DirectoryTrust judgeFolder(const struct stat &status, bool isTarget) {
  if (!S_ISDIR(status.st_mode)) return DirectoryTrust::missing;
  if (!isTrustedOwner(status.st_uid)) return DirectoryTrust::ownedByAnother;
  // Group write covers a POSIX ACL's named entries too: the mask shows in the group bits.
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0) return DirectoryTrust::trusted;
  // In a sticky folder others may only add names of their own, which the next step refuses.
  if (!isTarget && (status.st_mode & S_ISVTX) != 0) return DirectoryTrust::trusted;
  return DirectoryTrust::writableByOthers;
}

static void reportFolder(const std::string &folder, char16_t *failedFolder, uint32_t failedCapacity) {
  if (failedFolder != nullptr && failedCapacity > 0) {
    copySystemBytesToBuffer(folder.empty() ? "/" : folder.c_str(), failedFolder, failedCapacity);
  }
}

// At most this many links are followed on the way, as the kernel's own limit for one path.
static constexpr int linksFollowedMax = 40;

DirectoryTrust anchorDirectory(const char16_t *directory, bool create, char16_t *failedFolder,
                               uint32_t failedCapacity) {
  std::string path;
  if (!textToSystemBytes(directory, &path) || path.empty() || path[0] != '/') return DirectoryTrust::missing;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::string way = foldPath(path);  // what is still to walk, absolute; links are put in place
  int linksFollowed = 0;
  for (;;) {
    // Each walk starts at the root, so a link's target is checked from the top like any path.
    int current = open("/", (way == "/" ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC);
    if (current < 0) return DirectoryTrust::missing;
    std::string walked;  // the folder current stands for ("" is the root)
    struct stat status;
    DirectoryTrust trust = fstat(current, &status) == 0 ? judgeFolder(status, way == "/") : DirectoryTrust::missing;
    if (trust != DirectoryTrust::trusted) {
      close(current);
      reportFolder(walked, failedFolder, failedCapacity);
      return trust;
    }
    size_t start = 1;
    bool restarted = false;
    bool madeHere = false;
    while (start < way.size()) {
      size_t end = way.find('/', start);
      if (end == std::string::npos) end = way.size();
      const std::string name = way.substr(start, end - start);
      const bool isTarget = end == way.size();
      const std::string folder = walked + "/" + name;
      // A folder on the way is only passed through, so one this user may search but not list
      // (0711) is opened as a path; the target folder is opened for reading, as it is used.
      const int access = isTarget ? O_RDONLY : O_PATH;
      const int next = openat(current, name.c_str(), access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        const int error = errno;
        struct stat entry;
        const bool exists = fstatat(current, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && S_ISLNK(entry.st_mode)) {
          // In a shared folder anyone may leave a link to a folder of this user's.
          if (!isTrustedOwner(entry.st_uid)) {
            close(current);
            reportFolder(folder, failedFolder, failedCapacity);
            return DirectoryTrust::ownedByAnother;
          }
          char target[PATH_MAX];
          const ssize_t length = readlinkat(current, name.c_str(), target, sizeof target);
          close(current);
          if (length <= 0 || length >= static_cast<ssize_t>(sizeof target) || ++linksFollowed > linksFollowedMax) {
            return DirectoryTrust::missing;
          }
          const std::string pointed(target, static_cast<size_t>(length));
          way = foldPath((pointed[0] == '/' ? pointed : walked + "/" + pointed) + way.substr(end));
          restarted = true;
          break;
        }
        if (!exists && error == ENOENT && create && !madeHere) {
          // Made from its checked parent, then opened and judged like any other: a name another
          // user took in a shared folder a moment before is theirs, and refused.
          madeHere = true;
          if (mkdirat(current, name.c_str(), 0700) == 0 || errno == EEXIST) continue;
        }
        close(current);
        // A folder this user may not even open is judged by its owner.
        if (exists && S_ISDIR(entry.st_mode) && !isTrustedOwner(entry.st_uid)) {
          reportFolder(folder, failedFolder, failedCapacity);
          return DirectoryTrust::ownedByAnother;
        }
        errno = error;
        return DirectoryTrust::missing;
      }
      madeHere = false;
      close(current);
      current = next;
      trust = fstat(current, &status) == 0 ? judgeFolder(status, isTarget) : DirectoryTrust::missing;
      if (trust != DirectoryTrust::trusted) {
        close(current);
        reportFolder(folder, failedFolder, failedCapacity);
        return trust;
      }
      walked = folder;
      start = end + 1;
    }
    if (restarted) continue;
    dropAnchor();
    anchorDescriptor = current;
    anchorPath = path;
    return DirectoryTrust::trusted;
  }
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
