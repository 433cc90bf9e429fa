// Windows: shell32, loaded the first time a start needs it.
//
// Loading shell32 brings user32 and GDI with it, which under Wine costs about a third of a small
// launcher's warm start; a start whose target needs no shell folder and whose command line holds
// no argument never needs it. It is loaded from the system folder alone, as the image's own
// imports would be, never from the launcher's folder or the current one.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/win32_shell.h"

namespace {

// Set by the first call that needs it. The launcher's shell calls come one at a time (the target's
// expansion, the command line, the profile folder before the first folder is made), and a second
// load on a race would only count the same module twice.
HMODULE shell = nullptr;

HMODULE shellLibrary() {
  if (shell != nullptr) return shell;
  shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Systems before the search flags (Windows 7 without its update) refuse the flag; there the
  // name alone is as safe, shell32 being one of the system's known DLLs, always mapped from the
  // system folder.
  if (shell == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) shell = LoadLibraryW(L"shell32.dll");
  return shell;
}

template <typename Call>
Call shellCall(const char *name) {
  const HMODULE library = shellLibrary();
  if (library == nullptr) return nullptr;
  return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

}  // namespace

HRESULT callShellFolderPath(int folderId, wchar_t *path) {
  const auto folderPath = shellCall<decltype(&SHGetFolderPathW)>("SHGetFolderPathW");
  if (folderPath == nullptr) return E_FAIL;
  return folderPath(nullptr, folderId, nullptr, SHGFP_TYPE_CURRENT, path);
}

wchar_t **callCommandLineToArgv(const wchar_t *line, int *count) {
  const auto split = shellCall<decltype(&CommandLineToArgvW)>("CommandLineToArgvW");
  if (split == nullptr) return nullptr;
  return split(line, count);
}
