// Whole files in and out: read at once, written through a temporary name renamed into place.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

#include "pack.h"

bool readWholeFile(const std::filesystem::path &path, std::vector<unsigned char> *bytes, std::string *error) {
  std::error_code code;
  if (std::filesystem::is_directory(path, code)) {
    *error = "cannot read '" + path.string() + "': it is a folder";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot read '" + path.string() + "'";
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (file.bad()) {
    *error = "cannot read '" + path.string() + "'";
    return false;
  }
  return true;
}

bool writeFileAtomically(const std::filesystem::path &path, const std::vector<unsigned char> &bytes, bool executable,
                         std::string *error) {
  const std::string target = path.string();
  const std::string temporary = target + ".tmp" + std::to_string(getpid());
  FILE *file = fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot create '" + temporary + "': " + strerror(errno);
    return false;
  }
  bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  ok = fclose(file) == 0 && ok;
  if (ok && executable) {
    std::error_code code;
    std::filesystem::permissions(temporary, std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add, code);
    if (code) errno = code.value();
    ok = !code;
  }
  if (ok && rename(temporary.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) {
    *error = "cannot write '" + target + "': " + strerror(errno);
    unlink(temporary.c_str());
  }
  return ok;
}
