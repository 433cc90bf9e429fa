// Whole files in and out: read at once, written through a temporary name renamed into place.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "pack.h"
#include "pack_system.h"

// Moves whole files between disk and byte vectors, and hands out one open handle for a block too
// large to hold. Each function returns false with a message naming the path in *error. A write
// runs beginOutput, fwrite, makeExecutable when asked, then finishOutput, with one flag carrying
// the outcome to the end. openBlockFile gives its caller the FILE to close.
bool readWholeFile(const std::filesystem::path &path, std::vector<unsigned char> *bytes, std::string *error) {
  std::error_code code;
  // Asked first because opening a folder as a stream can succeed on Linux. A missing path gives
  // false here and fails at the open below.
  if (std::filesystem::is_directory(path, code)) {
    *error = "cannot read '" + path.u8string() + "': it is a folder";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read '" + path.u8string() + "'";
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (file.bad()) {
    *error = "cannot read '" + path.u8string() + "'";
    return false;
  }
  return true;
}

bool readWholeFile(const std::string &path, std::vector<unsigned char> *bytes, std::string *error) {
  return readWholeFile(std::filesystem::u8path(path), bytes, error);
}

bool writeFileAtomically(const std::filesystem::path &path, const std::vector<unsigned char> &bytes, bool executable,
                         std::string *error) {
  const std::string what = "'" + path.u8string() + "'";
  OutputFile output;
  if (!beginOutput(path, &output, error)) return false;
  // An empty vector may have a null data(), so fwrite is skipped and the empty file counts as
  // written.
  bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), output.file) == bytes.size();
  if (!ok) *error = "cannot write " + what + ": " + strerror(errno);
  if (ok && executable) ok = makeExecutable(output, what, error);
  // Called after a failure too, since the output that beginOutput opened still has to be settled.
  return finishOutput(&output, ok, what, error);
}

bool makeExecutable(const OutputFile &output, const std::string &what, std::string *error) {
  std::error_code code;
  // Set on the temporary file, before finishOutput, and added to the permission bits already
  // there.
  std::filesystem::permissions(output.temporary,
                               std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                   std::filesystem::perms::others_exec,
                               std::filesystem::perm_options::add, code);
  if (code) *error = "cannot write " + what + ": " + code.message();
  return !code;
}

bool openBlockFile(const std::string &path, FILE **file, uint64_t *length, std::string *error) {
  const std::filesystem::path name = std::filesystem::u8path(path);
  std::error_code code;
  if (std::filesystem::is_directory(name, code)) {
    *error = "cannot read '" + path + "': it is a folder";
    return false;
  }
  *file = openFile(name, "rb");
  *length = std::filesystem::file_size(name, code);
  if (*file == nullptr || code) {
    *error = "cannot read '" + path + "'" + (*file == nullptr ? std::string(": ") + strerror(errno) : std::string());
    // A failed call leaves *file null, so the caller has nothing to close.
    if (*file != nullptr) fclose(*file);
    *file = nullptr;
    return false;
  }
  return true;
}
