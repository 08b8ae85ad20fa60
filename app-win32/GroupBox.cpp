#include "GroupBox.h"

#include <commctrl.h>

namespace {

LRESULT CALLBACK GroupBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                              DWORD_PTR) {
    switch (msg) {
    case WM_DRAWITEM:
    case WM_CTLCOLORSTATIC:
        return SendMessageW(GetParent(hwnd), msg, wParam, lParam);
    case WM_ERASEBKGND: {
        RECT inside{};
        GetClientRect(hwnd, &inside);
        const auto background = reinterpret_cast<HBRUSH>(SendMessageW(
            GetParent(hwnd), WM_CTLCOLORSTATIC, wParam, reinterpret_cast<LPARAM>(hwnd)));
        FillRect(reinterpret_cast<HDC>(wParam), &inside, background);
        return TRUE;
    }
    default:
        return DefSubclassProc(hwnd, msg, wParam, lParam);
    }
}

} // namespace

void PaintGroupBoxAsFrame(HWND box) {
    SetWindowSubclass(box, &GroupBoxProc, 0, 0);
}
