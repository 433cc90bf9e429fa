/*
 * Blocks the local application data folder by rewriting the user's registry value for it, and puts
 * the old value back afterwards. The file-level saved state links the two steps, so each
 * successful block needs a later unblockFolders in the same process.
 */
#include "folder_blocker.h"

#include <windows.h>

#include <vector>

#include "test_files.h"

namespace {

const wchar_t shellFoldersKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const wchar_t localAppDataValue[] = L"Local AppData";

// The registry value as it was before blocking: restored byte for byte.
bool saved = false;
// False means there was no value to begin with, so unblocking deletes the one that was written.
bool savedExisted = false;
DWORD savedType = 0;
std::vector<BYTE> savedData;

std::wstring widen(const std::string &text) {
  // The length includes the terminator: "ab" gives 3, and the string is sized to 2. A failed
  // conversion gives 0 and an empty result.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(length > 0 ? length - 1 : 0), L'\0');
  if (length > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], length);
  return out;
}

}  // namespace

bool blockCacheFolder(RunOptions &, const std::string &scratchDirectory) {
  // A folder below a regular file can never be had, unlike a merely missing one, which Wine creates.
  const std::string file = scratchDirectory + "\\afile";
  if (!writeWholeFile(file, "not a directory")) return false;
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, shellFoldersKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    return false;
  }
  // Only the first block saves; a repeated one would otherwise record the blocked path as the
  // original.
  if (!saved) {
    DWORD size = 0;
    // Asks for type and size only, so that the buffer can be sized before the data is read.
    savedExisted = RegQueryValueExW(key, localAppDataValue, nullptr, &savedType, nullptr, &size) == ERROR_SUCCESS;
    savedData.assign(size, 0);
    if (savedExisted && size > 0) {
      savedExisted = RegQueryValueExW(key, localAppDataValue, nullptr, &savedType, savedData.data(), &size) ==
                     ERROR_SUCCESS;
    }
    saved = true;
  }
  const std::wstring blocked = widen(nativePath(file)) + L"\\sub";
  const LONG result = RegSetValueExW(key, localAppDataValue, 0, REG_EXPAND_SZ,
                                     reinterpret_cast<const BYTE *>(blocked.c_str()),
                                     static_cast<DWORD>((blocked.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

bool blockProfileFolder(RunOptions &) {
  // The profile folder comes from the user's account, which no per-program setting changes.
  return false;
}

void unblockFolders() {
  if (!saved) return;
  HKEY key;
  // Returning here keeps the saved value, so a later call can try again.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, shellFoldersKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  if (savedExisted) {
    RegSetValueExW(key, localAppDataValue, 0, savedType, savedData.data(), static_cast<DWORD>(savedData.size()));
  } else {
    RegDeleteValueW(key, localAppDataValue);
  }
  RegCloseKey(key);
  saved = false;
}
