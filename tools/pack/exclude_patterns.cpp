// --exclude patterns, matched on entry names as a block stores them (relative paths, backslashes).
#include <algorithm>

#include "pack.h"
#include "platform/posix_text.h"

namespace {

// A pattern in pieces: one unit to match as it is, '?', '*', "**", or "**\" (any folders, none included).
enum class PieceKind { unit, oneUnit, inName, anything, folders };

struct Piece {
  PieceKind kind;
  char16_t unit;
};

std::vector<Piece> piecesOf(const std::u16string &pattern) {
  std::vector<Piece> pieces;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char16_t unit = pattern[i] == u'/' ? u'\\' : pattern[i];
    if (unit == u'?') {
      pieces.push_back({PieceKind::oneUnit, 0});
    } else if (unit == u'*' && i + 1 < pattern.size() && pattern[i + 1] == u'*') {
      ++i;
      while (i + 1 < pattern.size() && pattern[i + 1] == u'*') ++i;
      const bool slash = i + 1 < pattern.size() && (pattern[i + 1] == u'\\' || pattern[i + 1] == u'/');
      if (slash) ++i;
      pieces.push_back({slash ? PieceKind::folders : PieceKind::anything, 0});
    } else if (unit == u'*') {
      pieces.push_back({PieceKind::inName, 0});
    } else {
      pieces.push_back({PieceKind::unit, unit});
    }
  }
  return pieces;
}

}  // namespace

bool matchesExcludePattern(const std::u16string &name, const std::u16string &pattern) {
  const std::vector<Piece> pieces = piecesOf(pattern);
  // matches[j]: the pieces taken so far match name's first j units (a table, so no pattern costs
  // more than pieces times units).
  std::vector<char> matches(name.size() + 1, 0), next(name.size() + 1, 0);
  matches[0] = 1;
  for (const Piece &piece : pieces) {
    std::fill(next.begin(), next.end(), 0);
    for (size_t j = 0; j <= name.size(); ++j) {
      if (!matches[j]) continue;
      switch (piece.kind) {
        case PieceKind::unit:
          if (j < name.size() && name[j] == piece.unit) next[j + 1] = 1;
          break;
        case PieceKind::oneUnit:
          if (j < name.size() && name[j] != u'\\') next[j + 1] = 1;
          break;
        case PieceKind::inName:
          for (size_t k = j;; ++k) {
            next[k] = 1;
            if (k == name.size() || name[k] == u'\\') break;
          }
          break;
        case PieceKind::anything:
          for (size_t k = j; k <= name.size(); ++k) next[k] = 1;
          break;
        case PieceKind::folders:
          next[j] = 1;
          for (size_t k = j; k < name.size(); ++k) {
            if (name[k] == u'\\') next[k + 1] = 1;
          }
          break;
      }
    }
    matches.swap(next);
  }
  return matches[name.size()] != 0;
}

std::string excludingPattern(const std::u16string &name, const std::vector<std::string> &patterns) {
  for (const std::string &pattern : patterns) {
    std::u16string wide;
    if (!utf8ToUtf16(pattern.c_str(), &wide)) continue;
    // The name itself, or one of the folders it lies in.
    for (size_t end = name.find(u'\\');; end = name.find(u'\\', end + 1)) {
      if (matchesExcludePattern(name.substr(0, end), wide)) return pattern;
      if (end == std::u16string::npos) break;
    }
  }
  return "";
}
