// Looks at launchers' progress windows from another Windows process, for the progress-window test:
//   window_probe find SECONDS            waits up to SECONDS for a visible progress window, then
//                                        describes every one; status 1 when none came
//   window_probe focus SECONDS MARKER STOP
//                                        the same, but first shows a window of its own, gives it
//                                        the focus and creates the file MARKER; then also says
//                                        which window has the focus, and keeps its window until
//                                        the file STOP exists
//   window_probe watch STOP OUT [READY]  until the file STOP exists, looks for progress windows
//                                        every few milliseconds and writes how many it saw to OUT;
//                                        creates the file READY once it looks
//   window_probe minimized PROGRAM ARG...
//                                        starts PROGRAM as a shortcut set to "Minimized" does,
//                                        waits for it and returns its exit status
//   window_probe child REPORT [LINGER_MS]
//                                        as a launcher's child: writes to REPORT how many progress
//                                        windows its launcher has now (it must have none left);
//                                        with LINGER_MS, the most its launcher had while the child
//                                        lived that long, and the moment it began ("began=TICKS",
//                                        milliseconds since boot)
// Paths are Windows paths in ASCII. One line per window:
//   window title=T label=L children=C1,C2 barmin=N barmax=N barpos=N topmost=0|1 centred=0|1 visible=0|1
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const wchar_t progressClass[] = L"AppLauncherProgress";
const wchar_t probeTitle[] = L"Window probe: someone typing here";

std::string narrow(const wchar_t *text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
  return out;
}

std::wstring widen(const char *text) { return std::wstring(text, text + strlen(text)); }

std::string classOf(HWND window) {
  wchar_t name[256] = {0};
  GetClassNameW(window, name, 256);
  return narrow(name);
}

std::string titleOf(HWND window) {
  wchar_t title[512] = {0};
  GetWindowTextW(window, title, 512);
  return narrow(title);
}

BOOL CALLBACK collectProgressWindow(HWND window, LPARAM found) {
  if (classOf(window) == narrow(progressClass)) reinterpret_cast<std::vector<HWND> *>(found)->push_back(window);
  return TRUE;
}

std::vector<HWND> progressWindows() {
  std::vector<HWND> found;
  EnumWindows(collectProgressWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

BOOL CALLBACK collectChild(HWND child, LPARAM children) {
  reinterpret_cast<std::vector<HWND> *>(children)->push_back(child);
  return TRUE;
}

void describe(HWND window) {
  std::vector<HWND> children;
  EnumChildWindows(window, collectChild, reinterpret_cast<LPARAM>(&children));
  std::string childClasses;
  long barMin = -1, barMax = -1, barPos = -1;
  std::string label;
  for (HWND child : children) {
    if (!childClasses.empty()) childClasses += ",";
    childClasses += classOf(child);
    if (classOf(child) == "Static") label = titleOf(child);
    if (classOf(child) == "msctls_progress32") {
      barMin = static_cast<long>(SendMessageW(child, PBM_GETRANGE, TRUE, 0));
      barMax = static_cast<long>(SendMessageW(child, PBM_GETRANGE, FALSE, 0));
      barPos = static_cast<long>(SendMessageW(child, PBM_GETPOS, 0, 0));
    }
  }
  RECT frame = {};
  GetWindowRect(window, &frame);
  RECT area = {};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  const long dx = (frame.left + frame.right) - (area.left + area.right);
  const long dy = (frame.top + frame.bottom) - (area.top + area.bottom);
  const bool centred = labs(dx) <= 2 && labs(dy) <= 2;
  const bool topmost = (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  printf("window title=%s label=%s children=%s barmin=%ld barmax=%ld barpos=%ld topmost=%d centred=%d visible=%d\n",
         titleOf(window).c_str(), label.c_str(), childClasses.c_str(), barMin, barMax, barPos, topmost ? 1 : 0, centred ? 1 : 0,
         IsWindowVisible(window) ? 1 : 0);
}

bool anyVisible(const std::vector<HWND> &windows) {
  for (HWND window : windows) {
    if (IsWindowVisible(window)) return true;
  }
  return false;
}

void pumpFor(DWORD milliseconds) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  MSG message;
  do {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  } while (GetTickCount64() < end);
}

// Waits for a visible progress window; describes them all. Messages of the probe's own window are
// served meanwhile.
int findWindows(int seconds) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  while (!anyVisible(progressWindows())) {
    if (GetTickCount64() > deadline) {
      printf("no progress window within %d s\n", seconds);
      return 1;
    }
    pumpFor(50);
  }
  // A moment for the window to draw; not needed for what is printed.
  pumpFor(200);
  for (HWND window : progressWindows()) describe(window);
  return 0;
}

LRESULT CALLBACK probeProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND showFocusedWindow() {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = probeProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  windowClass.lpszClassName = L"WindowProbeTyping";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, L"WindowProbeTyping", probeTitle, WS_OVERLAPPEDWINDOW, 40, 40, 420, 260, nullptr,
                                nullptr, windowClass.hInstance, nullptr);
  HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"typing...", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 10, 10, 380,
                              180, window, nullptr, windowClass.hInstance, nullptr);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  SetFocus(edit);
  pumpFor(300);
  return window;
}

void createFile(const char *path) {
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

int usage() {
  fprintf(stderr, "usage: window_probe find SECONDS | focus SECONDS MARKER STOP | watch STOP OUT | minimized PROGRAM ARG... | child REPORT\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  if (mode == "find" && argc == 3) return findWindows(atoi(argv[2]));
  if (mode == "focus" && argc == 5) {
    HWND own = showFocusedWindow();
    printf("probe foreground-before=%s\n", titleOf(GetForegroundWindow()).c_str());
    createFile(argv[3]);
    const int status = findWindows(atoi(argv[2]));
    printf("probe foreground-after=%s own=%d\n", titleOf(GetForegroundWindow()).c_str(),
           GetForegroundWindow() == own ? 1 : 0);
    fflush(stdout);
    const std::wstring stop = widen(argv[4]);
    const ULONGLONG deadline = GetTickCount64() + 300000;
    while (GetFileAttributesW(stop.c_str()) == INVALID_FILE_ATTRIBUTES && GetTickCount64() < deadline) pumpFor(50);
    DestroyWindow(own);
    return status;
  }
  if (mode == "watch" && (argc == 4 || argc == 5)) {
    const std::wstring stop = widen(argv[2]);
    size_t seen = 0;
    bool looked = false;
    while (GetFileAttributesW(stop.c_str()) == INVALID_FILE_ATTRIBUTES) {
      const size_t now = progressWindows().size();
      if (now > seen) seen = now;
      if (!looked && argc == 5) createFile(argv[4]);
      looked = true;
      Sleep(10);
    }
    FILE *out = fopen(argv[3], "wb");
    if (out == nullptr) return 2;
    fprintf(out, "seen=%zu\n", seen);
    fclose(out);
    return 0;
  }
  if (mode == "minimized" && argc >= 3) {
    std::wstring line;
    for (int i = 2; i < argc; ++i) line += (i > 2 ? L" \"" : L"\"") + widen(argv[i]) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWMINNOACTIVE;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) return 2;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 2;
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
  }
  if (mode == "child" && (argc == 3 || argc == 4)) {
    const ULONGLONG began = GetTickCount64();
    // Launchers started together run side by side: only this child's own launcher counts.
    const char *parent = getenv("ORVIKA_ONEFILE_PARENT");
    const DWORD parentId = parent != nullptr ? static_cast<DWORD>(strtoul(parent, nullptr, 10)) : 0;
    const ULONGLONG linger = argc == 4 ? strtoull(argv[3], nullptr, 10) : 0;
    size_t most = 0;
    do {
      size_t own = 0;
      for (HWND window : progressWindows()) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == parentId) ++own;
      }
      if (own > most) most = own;
      if (linger > 0) Sleep(10);
    } while (GetTickCount64() < began + linger);
    FILE *out = fopen(argv[2], "wb");
    if (out == nullptr) return 2;
    if (argc == 4) {
      fprintf(out, "windows=%zu began=%llu\n", most, began);
    } else {
      fprintf(out, "windows=%zu\n", most);
    }
    fclose(out);
    return 0;
  }
  return usage();
}
