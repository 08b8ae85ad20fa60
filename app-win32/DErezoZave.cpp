// The program on Windows: one window, the same playback and engine as on Linux.
#include "Identity.h"
#include "Unit1.h"

#include <commctrl.h>
#include <objbase.h>
#include <shobjidl.h>
#include <windows.h>

#include <string>

namespace {

// One player per session: a second start brings the first one's window to the front.
bool RaiseFirstInstance() {
    HWND first = FindWindowW(TForm1::ClassName, nullptr);
    if (first == nullptr)
        return false;
    HWND owner = GetWindow(first, GW_OWNER);
    if (owner != nullptr && IsIconic(owner))
        SendMessageW(owner, WM_SYSCOMMAND, SC_RESTORE, 0);
    SetForegroundWindow(first);
    return true;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    // The name the taskbar, the media overlay and the shell know the program by, set before any
    // window (COM's included) exists, as they read it once. A refusal leaves the name the system
    // makes up from the program's path. The name is ASCII.
    const std::string appId = identity::AppId;
    SetCurrentProcessExplicitAppUserModelID(std::wstring(appId.begin(), appId.end()).c_str());
    // Held until the process ends.
    const std::string program = std::string("Local\\") + identity::ProgramName;
    CreateMutexA(nullptr, FALSE, program.c_str());
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        RaiseFirstInstance();
        return 0;
    }
    // The system's media controls and the shell ask for a single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    {
        TForm1 Form1(instance);
        if (Form1.Created()) {
            Form1.Show(showCommand);
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                if (!Form1.IsDialogMessage(msg)) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
            }
        }
        Form1.Close();
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    return 0;
}
