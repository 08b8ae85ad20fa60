// The program on Windows: one window, the same playback and engine as on Linux.
#include "Setup.h"
#include "Unit1.h"

#include <commctrl.h>
#include <windows.h>

namespace {

// One player per session: a second start brings the first one's window to the front.
bool RaiseFirstInstance() {
    HWND first = FindWindowW(TForm1::ClassName, nullptr);
    if (first == nullptr)
        return false;
    if (IsIconic(first))
        ShowWindow(first, SW_RESTORE);
    SetForegroundWindow(first);
    return true;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    // Held until the process ends.
    CreateMutexW(nullptr, FALSE, L"Local\\DErezoZave");
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        RaiseFirstInstance();
        return 0;
    }
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                        ICC_STANDARD_CLASSES | ICC_LINK_CLASS};
    InitCommonControlsEx(&controls);

    TForm1 Form1(instance);
    if (Form1.Created()) {
        // The media keys, wherever the focus is; another program may have them already, and then
        // they still reach this window while it has the focus (WM_APPCOMMAND).
        for (const UINT key : {VK_MEDIA_PLAY_PAUSE, VK_MEDIA_STOP})
            RegisterHotKey(Form1.Handle(), static_cast<int>(key), MOD_NOREPEAT, key);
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
    return 0;
}
