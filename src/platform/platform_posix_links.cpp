// POSIX: symbolic links below the anchored folder, read and made as themselves from the folder's
// descriptor; what a link leads to is never opened.
#include <cerrno>
#include <climits>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_anchor.h"
#include "platform/posix_text.h"

bool readLinkText(AnchoredFolder folder, const char16_t *path, char16_t *text, uint32_t capacity) {
  char narrow[systemPathBytes];
  if (!pathToSystemBytes(path, narrow)) return false;
  AnchoredPath anchored;
  if (!resolveBelowAnchor(folder, narrow, &anchored)) return false;
  char bytes[PATH_MAX + 1];
  // readlinkat reads the link itself and fails with EINVAL on anything that is not one.
  const ssize_t length = readlinkat(anchored.parent, anchored.leaf, bytes, PATH_MAX);
  const int error = errno;
  releaseAnchoredPath(anchored);
  errno = error;
  if (length < 0) return false;
  bytes[length] = 0;
  // A text with a zero byte cannot be a link's; one cut to the buffer is not this link's text.
  return copySystemBytesToBuffer(bytes, text, capacity) < capacity;
}

bool createLink(AnchoredFolder folder, const char16_t *path, const char16_t *text) {
  char narrow[systemPathBytes];
  char target[systemPathBytes];
  if (!pathToSystemBytes(path, narrow) || !pathToSystemBytes(text, target)) return false;
  AnchoredPath anchored;
  if (!resolveBelowAnchor(folder, narrow, &anchored)) return false;
  const bool made = symlinkat(target, anchored.parent, anchored.leaf) == 0;
  const int error = errno;
  releaseAnchoredPath(anchored);
  errno = error;
  return made;
}
