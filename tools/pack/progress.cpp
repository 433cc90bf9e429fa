// The progress line on standard error: bytes and files done and the rate, rewritten in place at
// most a few times a second, ended with a newline when the pack is over.
#include <chrono>
#include <cstdio>

#include "pack.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Progress {
  bool shown = false;  // false: no terminal, or --quiet
  uint64_t totalBytes = 0;
  size_t totalFiles = 0;
  Clock::time_point start;
  Clock::time_point lastDrawn;
  size_t lastWidth = 0;
  const char *phase = "";
};

Progress progress;

double mebibytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

void draw(uint64_t doneBytes, size_t doneFiles, Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - progress.start).count();
  const int percent = progress.totalBytes == 0 ? 100 : static_cast<int>(doneBytes * 100 / progress.totalBytes);
  char line[160];
  int width = snprintf(line, sizeof line, "launcher-pack: %s%s%3d%%  %.1f of %.1f MiB, %zu of %zu files", progress.phase,
                       *progress.phase != 0 ? " " : "", percent, mebibytes(doneBytes), mebibytes(progress.totalBytes),
                       doneFiles, progress.totalFiles);
  if (seconds > 0 && width > 0 && static_cast<size_t>(width) < sizeof line) {
    width += snprintf(line + width, sizeof line - static_cast<size_t>(width), ", %.1f MiB/s",
                      mebibytes(doneBytes) / seconds);
  }
  if (width < 0) return;
  // Blanks over what is left of a longer earlier line.
  const size_t length = static_cast<size_t>(width) < sizeof line ? static_cast<size_t>(width) : sizeof line - 1;
  fprintf(stderr, "\r%s%*s", line, progress.lastWidth > length ? static_cast<int>(progress.lastWidth - length) : 0, "");
  fflush(stderr);
  progress.lastWidth = length;
  progress.lastDrawn = now;
}

}  // namespace

void progressBegin(bool shown, uint64_t totalBytes, size_t totalFiles, const char *phase) {
  const size_t lastWidth = progress.lastWidth;
  progress = Progress{};
  progress.lastWidth = lastWidth;
  progress.phase = phase;
  progress.shown = shown;
  progress.totalBytes = totalBytes;
  progress.totalFiles = totalFiles;
  progress.start = Clock::now();
  if (shown) draw(0, 0, progress.start);
}

void progressUpdate(uint64_t doneBytes, size_t doneFiles) {
  if (!progress.shown) return;
  const Clock::time_point now = Clock::now();
  if (now - progress.lastDrawn < std::chrono::milliseconds(250)) return;
  draw(doneBytes, doneFiles, now);
}

void progressEnd(bool completed, uint64_t doneBytes, size_t doneFiles) {
  if (!progress.shown) return;
  if (completed) draw(doneBytes, doneFiles, Clock::now());
  fputs("\n", stderr);
  progress.shown = false;
}
