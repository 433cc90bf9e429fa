// Windows: the small window a GUI launcher shows while a long first start unpacks.
//
// User32, GDI and the common controls are loaded only when the window is due: a start that never
// shows it loads nothing more than before, and the image imports nothing new. The window lives on
// a thread of its own with its own message loop, because the main thread is busy decoding.
#include <windows.h>
#include <commctrl.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/win32_text.h"

namespace {

// The class the window is registered under; tests look for it.
const wchar_t progressWindowClass[] = L"AppLauncherProgress";

constexpr int clientWidth = 380;
constexpr int clientHeight = 92;
constexpr int margin = 16;
constexpr int textHeight = 20;
constexpr int barHeight = 18;
constexpr UINT_PTR pollTimer = 1;
constexpr uint32_t barSteps = 1000;

// What the window thread is given: written before the thread starts, only read by it afterwards.
struct ProgressRequest {
  uint32_t delayMilliseconds;
  uint32_t pollMilliseconds;
  const wchar_t *title;
  const wchar_t *text;
  void (*readProgress)(uint64_t *done, uint64_t *total);
  HANDLE closeEvent;  // set when the window must go
};

ProgressRequest request;
ThreadHandle windowThread = nullptr;
HWND progressBar = nullptr;

// The calls the window needs, resolved on the window thread when it is due.
decltype(&RegisterClassExW) registerClass;
decltype(&CreateWindowExW) createWindow;
decltype(&DefWindowProcW) defaultWindowProcedure;
decltype(&SetWindowPos) setWindowPosition;
decltype(&DestroyWindow) destroyWindow;
decltype(&SetTimer) setTimer;
decltype(&SendMessageW) sendMessage;
decltype(&PeekMessageW) peekMessage;
decltype(&DispatchMessageW) dispatchMessage;
decltype(&MsgWaitForMultipleObjectsEx) waitForMessagesOr;
decltype(&SystemParametersInfoW) systemParameters;
decltype(&AdjustWindowRectEx) adjustWindowRect;
decltype(&LoadIconW) loadIcon;
decltype(&LoadCursorW) loadCursor;
decltype(&GetProcessWindowStation) processWindowStation;
decltype(&GetUserObjectInformationW) userObjectInformation;
decltype(&CreateFontIndirectW) createFont;
decltype(&InitCommonControlsEx) initCommonControls;

template <typename Call>
bool resolveCall(HMODULE module, const char *name, Call *call) {
  *call = reinterpret_cast<Call>(reinterpret_cast<void *>(GetProcAddress(module, name)));
  return *call != nullptr;
}

// Only the system folder is searched: a file planted beside the launcher is never loaded. The
// common controls still come as version 6, which the manifest asks for: side-by-side redirection
// comes before any folder search.
HMODULE loadSystemLibrary(const wchar_t *name) { return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

bool resolveWindowCalls() {
  const HMODULE user = loadSystemLibrary(L"user32.dll");
  const HMODULE gdi = loadSystemLibrary(L"gdi32.dll");
  const HMODULE controls = loadSystemLibrary(L"comctl32.dll");
  if (user == nullptr || gdi == nullptr || controls == nullptr) return false;
  return resolveCall(user, "RegisterClassExW", &registerClass) && resolveCall(user, "CreateWindowExW", &createWindow) &&
         resolveCall(user, "DefWindowProcW", &defaultWindowProcedure) && resolveCall(user, "SetWindowPos", &setWindowPosition) &&
         resolveCall(user, "DestroyWindow", &destroyWindow) && resolveCall(user, "SetTimer", &setTimer) &&
         resolveCall(user, "SendMessageW", &sendMessage) && resolveCall(user, "PeekMessageW", &peekMessage) &&
         resolveCall(user, "DispatchMessageW", &dispatchMessage) &&
         resolveCall(user, "MsgWaitForMultipleObjectsEx", &waitForMessagesOr) &&
         resolveCall(user, "SystemParametersInfoW", &systemParameters) &&
         resolveCall(user, "AdjustWindowRectEx", &adjustWindowRect) && resolveCall(user, "LoadIconW", &loadIcon) &&
         resolveCall(user, "LoadCursorW", &loadCursor) &&
         resolveCall(user, "GetProcessWindowStation", &processWindowStation) &&
         resolveCall(user, "GetUserObjectInformationW", &userObjectInformation) &&
         resolveCall(gdi, "CreateFontIndirectW", &createFont) &&
         resolveCall(controls, "InitCommonControlsEx", &initCommonControls);
}

// A launcher started by a service or a scheduled task runs where no one could see a window.
bool windowStationVisible() {
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  if (!userObjectInformation(processWindowStation(), UOI_FLAGS, &flags, sizeof flags, &needed)) return true;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

uint32_t barPosition(uint64_t done, uint64_t total) {
  if (done >= total) return barSteps;
  return static_cast<uint32_t>(static_cast<double>(done) / static_cast<double>(total) * barSteps);
}

void updateProgressBar() {
  uint64_t done = 0;
  uint64_t total = 0;
  request.readProgress(&done, &total);
  if (total > 0) sendMessage(progressBar, PBM_SETPOS, barPosition(done, total), 0);
}

LRESULT CALLBACK progressWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER && wParam == pollTimer) {
    updateProgressBar();
    return 0;
  }
  // Only the end of the unpacking takes the window away.
  if (message == WM_CLOSE) return 0;
  return defaultWindowProcedure(window, message, wParam, lParam);
}

// The window is centred on the primary monitor's work area (what the taskbar leaves free).
RECT centredFrame(DWORD style, DWORD extendedStyle) {
  RECT frame = {0, 0, clientWidth, clientHeight};
  adjustWindowRect(&frame, style, FALSE, extendedStyle);
  RECT area = {0, 0, 1024, 768};
  systemParameters(SPI_GETWORKAREA, 0, &area, 0);
  const LONG width = frame.right - frame.left;
  const LONG height = frame.bottom - frame.top;
  frame.left = area.left + (area.right - area.left - width) / 2;
  frame.top = area.top + (area.bottom - area.top - height) / 2;
  frame.right = frame.left + width;
  frame.bottom = frame.top + height;
  return frame;
}

// Creates the window with its text and bar, hidden; null when the system refuses any part.
HWND createProgressWindow() {
  if (!resolveWindowCalls() || !windowStationVisible()) return nullptr;
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  if (!initCommonControls(&controls)) return nullptr;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = progressWindowProcedure;
  windowClass.hInstance = instance;
  // The image's own icon (resource 1) for the taskbar button.
  windowClass.hIcon = loadIcon(instance, MAKEINTRESOURCEW(1));
  windowClass.hCursor = loadCursor(nullptr, IDC_APPSTARTING);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  windowClass.lpszClassName = progressWindowClass;
  if (registerClass(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;

  // No system menu, so no close button: the window goes when the unpacking ends. Never activated
  // (a user typing elsewhere keeps the focus), never topmost, but on the taskbar so a user who
  // started the program sees that it is coming.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION;
  const DWORD extendedStyle = WS_EX_NOACTIVATE | WS_EX_APPWINDOW;
  const RECT frame = centredFrame(style, extendedStyle);
  const HWND window = createWindow(extendedStyle, progressWindowClass, request.title, style, frame.left, frame.top,
                                   frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance,
                                   nullptr);
  if (window == nullptr) return nullptr;

  uint64_t done = 0;
  uint64_t total = 0;
  request.readProgress(&done, &total);
  const int innerWidth = clientWidth - 2 * margin;
  const HWND label = createWindow(0, L"STATIC", request.text, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, margin,
                                  margin, innerWidth, textHeight, window, nullptr, instance, nullptr);
  // Without a total there is no fraction to show: the bar then only moves.
  const DWORD barStyle = WS_CHILD | WS_VISIBLE | (total == 0 ? PBS_MARQUEE : 0);
  progressBar = createWindow(0, PROGRESS_CLASSW, nullptr, barStyle, margin, clientHeight - margin - barHeight,
                             innerWidth, barHeight, window, nullptr, instance, nullptr);
  if (label == nullptr || progressBar == nullptr) {
    destroyWindow(window);
    return nullptr;
  }
  NONCLIENTMETRICSW metrics = {};
  metrics.cbSize = sizeof metrics;
  if (systemParameters(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    const HFONT font = createFont(&metrics.lfMessageFont);
    if (font != nullptr) sendMessage(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  if (total == 0) {
    sendMessage(progressBar, PBM_SETMARQUEE, TRUE, 30);
  } else {
    sendMessage(progressBar, PBM_SETRANGE32, 0, barSteps);
    sendMessage(progressBar, PBM_SETPOS, barPosition(done, total), 0);
  }
  setTimer(window, pollTimer, request.pollMilliseconds, nullptr);
  return window;
}

// Serves the window's messages until the close event is set.
void serveWindow() {
  for (;;) {
    const DWORD woken = waitForMessagesOr(1, &request.closeEvent, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woken != WAIT_OBJECT_0 + 1) return;
    MSG message;
    while (peekMessage(&message, nullptr, 0, 0, PM_REMOVE)) dispatchMessage(&message);
  }
}

void runProgressWindow(void *) {
  if (WaitForSingleObject(request.closeEvent, request.delayMilliseconds) != WAIT_TIMEOUT) return;
  const HWND window = createProgressWindow();
  if (window == nullptr) return;
  // Shown by position, not by ShowWindow: the system would put the starter's show command in
  // place of a process's first ShowWindow, and a normal show activates.
  setWindowPosition(window, nullptr, 0, 0, 0, 0,
                    SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  serveWindow();
  destroyWindow(window);
}

// Wine without a display (a build server running Windows programs headless) would start its
// desktop process for the window, and that process holds the caller's output streams open for
// minutes after the launcher has ended. There the window is left out: Wine draws on X11 or Wayland
// when the environment names a display, and on macOS always. Windows itself always has a desktop.
bool displayAvailable() {
  const HMODULE systemLibrary = GetModuleHandleW(L"ntdll.dll");
  void(CDECL * hostVersion)(const char **system, const char **release) = nullptr;
  if (systemLibrary == nullptr || !resolveCall(systemLibrary, "wine_get_host_version", &hostVersion)) return true;
  const char *system = nullptr;
  const char *release = nullptr;
  hostVersion(&system, &release);
  if (system != nullptr && strcmp(system, "Darwin") == 0) return true;
  wchar_t value[2];
  return GetEnvironmentVariableW(L"DISPLAY", value, 2) > 0 || GetEnvironmentVariableW(L"WAYLAND_DISPLAY", value, 2) > 0;
}

// Whoever started the launcher may have asked for it to start hidden or minimized (a program
// running it in the background, a shortcut set to "Minimized"): then it shows nothing.
bool startedToBeSeen() {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  if ((startup.dwFlags & STARTF_USESHOWWINDOW) == 0) return true;
  switch (startup.wShowWindow) {
    case SW_HIDE:
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
    case SW_FORCEMINIMIZE:
      return false;
    default:
      return true;
  }
}

}  // namespace

bool progressWindowPossible() {
  // The image's own header, as loaded: a console image never shows a window.
  const unsigned char *image = reinterpret_cast<const unsigned char *>(GetModuleHandleW(nullptr));
  const IMAGE_DOS_HEADER *dosHeader = reinterpret_cast<const IMAGE_DOS_HEADER *>(image);
  const IMAGE_NT_HEADERS *headers = reinterpret_cast<const IMAGE_NT_HEADERS *>(image + dosHeader->e_lfanew);
  return headers->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI && startedToBeSeen() && displayAvailable();
}

void showProgressWindowAfter(uint32_t delayMilliseconds, uint32_t pollMilliseconds, const char16_t *title,
                             const char16_t *text, void (*readProgress)(uint64_t *done, uint64_t *total)) {
  if (windowThread != nullptr) return;
  request.delayMilliseconds = delayMilliseconds;
  request.pollMilliseconds = pollMilliseconds;
  request.title = asWide(title);
  request.text = asWide(text);
  request.readProgress = readProgress;
  request.closeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (request.closeEvent == nullptr) return;
  windowThread = startThread(runProgressWindow, nullptr);
  if (windowThread != nullptr) return;
  CloseHandle(request.closeEvent);
  request.closeEvent = nullptr;
}

void closeProgressWindow() {
  if (windowThread == nullptr) return;
  SetEvent(request.closeEvent);
  joinThread(windowThread);
  windowThread = nullptr;
  CloseHandle(request.closeEvent);
  request.closeEvent = nullptr;
}
