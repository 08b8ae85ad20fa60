/*
 * Makes a static control act as a link by subclassing it: a press captures the mouse, and a
 * release still inside the control sends the parent STN_CLICKED. RegisterLinkClass has to run
 * before a window of the class is created.
 */
#include "LinkLabel.h"

#include <commctrl.h>

namespace {

LRESULT CALLBACK LinkProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    switch (msg) {
    case WM_SETCURSOR:
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
    case WM_LBUTTONDOWN:
        SetCapture(hwnd);
        return 0;
    case WM_LBUTTONUP: {
        if (GetCapture() != hwnd)
            return 0;
        ReleaseCapture();
        RECT area{};
        GetClientRect(hwnd, &area);
        // While captured, the pointer can be left of or above the control, so the coordinates are
        // signed: 0xFFFB is -5, not 65531.
        const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        if (PtInRect(&area, at))
            SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), STN_CLICKED),
                         reinterpret_cast<LPARAM>(hwnd));
        return 0;
    }
    default:
        return DefSubclassProc(hwnd, msg, wParam, lParam);
    }
}

} // namespace

void RegisterLinkClass(HINSTANCE instance) {
    WNDCLASSEXW link{};
    link.cbSize = sizeof link;
    // Copies the system static's class, window procedure included.
    GetClassInfoExW(nullptr, WC_STATICW, &link);
    link.hInstance = instance;
    link.lpszClassName = LinkClassName;
    RegisterClassExW(&link);
}

void HandleLinkClicks(HWND link) {
    SetWindowSubclass(link, &LinkProc, 0, 0);
}
