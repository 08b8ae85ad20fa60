#include "GroupBox.h"

#include "Layout.h"
#include "ScopedGdi.h"
#include "WideText.h"

#include <commctrl.h>
#include <uxtheme.h>
#include <vssym32.h>

#include <algorithm>
#include <string>
#include <utility>

namespace {

// The brush the parent paints the box's inside with, which is its own background.
HBRUSH BackgroundOf(HWND box, HDC dc) {
    return reinterpret_cast<HBRUSH>(SendMessageW(GetParent(box), WM_CTLCOLORSTATIC,
                                                 reinterpret_cast<WPARAM>(dc),
                                                 reinterpret_cast<LPARAM>(box)));
}

// The columns that the letters of `text`, drawn at 0 in the font selected into `dc`, ink: under
// Wine, a small face's embedded bitmaps are drawn narrower than the advances it measures them by,
// which would leave a wider gap after the caption than before it.
std::pair<int, int> InkedColumns(HDC dc, const std::wstring &text, SIZE size) {
    TMemoryDc memory(CreateCompatibleDC(dc));
    TBitmap bitmap(CreateBitmap(size.cx, size.cy, 1, 1, nullptr));
    TSelection drawn(memory, bitmap);
    TSelection face(memory, GetCurrentObject(dc, OBJ_FONT));
    PatBlt(memory, 0, 0, size.cx, size.cy, WHITENESS);
    TextOutW(memory, 0, 0, text.c_str(), static_cast<int>(text.size()));
    std::pair<int, int> inked{size.cx, 0};
    for (int x = 0; x < size.cx; ++x)
        for (int y = 0; y < size.cy; ++y)
            if (GetPixel(memory, x, y) == RGB(0, 0, 0)) {
                inked = {std::min(inked.first, x), x + 1};
                break;
            }
    return inked.first < inked.second ? inked : std::pair<int, int>{0, size.cx};
}

// The frame as the system's own group box draws it, in the visual style or etched without one,
// and the caption set into its top edge with as wide a gap before its letters as after them (and
// its trailing blanks): the system's own group box under Wine leaves none before it, and runs the
// frame into its first letter.
void PaintFrame(HWND box, HDC dc) {
    const HBRUSH background = BackgroundOf(box, dc);
    TSelection face(dc, reinterpret_cast<HFONT>(SendMessageW(box, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    RECT frame{};
    GetClientRect(box, &frame);
    // The top edge through the caption's middle, where the system's own box has it.
    frame.top += metrics.tmHeight / 2 - 1;
    if (const HTHEME theme = GetWindowTheme(box)) {
        RECT inside{};
        GetThemeBackgroundContentRect(theme, dc, BP_GROUPBOX, GBS_NORMAL, &frame, &inside);
        const int saved = SaveDC(dc);
        ExcludeClipRect(dc, inside.left, inside.top, inside.right, inside.bottom);
        DrawThemeBackground(theme, dc, BP_GROUPBOX, GBS_NORMAL, &frame, nullptr);
        RestoreDC(dc, saved);
    } else {
        DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    }

    const std::wstring caption = TextOf(box);
    const std::wstring letters = caption.substr(0, caption.find_last_not_of(L' ') + 1);
    if (letters.empty())
        return;
    SIZE whole{};
    SIZE lettered{};
    GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &whole);
    GetTextExtentPoint32W(dc, letters.c_str(), static_cast<int>(letters.size()), &lettered);
    const auto [first, last] = InkedColumns(dc, letters, lettered);
    const int dpi = static_cast<int>(GetDpiForWindow(box));
    const int left = form::Scaled(8, dpi);
    const int gap = form::Scaled(2, dpi);
    const RECT under{left + first - gap, 0, left + last + whole.cx - lettered.cx + gap, whole.cy};
    FillRect(dc, &under, background);
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, left, 0, caption.c_str(), static_cast<int>(caption.size()));
}

LRESULT CALLBACK GroupBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                              DWORD_PTR) {
    switch (msg) {
    case WM_DRAWITEM:
    case WM_CTLCOLORSTATIC:
        return SendMessageW(GetParent(hwnd), msg, wParam, lParam);
    case WM_ERASEBKGND: {
        RECT inside{};
        GetClientRect(hwnd, &inside);
        FillRect(reinterpret_cast<HDC>(wParam), &inside,
                 BackgroundOf(hwnd, reinterpret_cast<HDC>(wParam)));
        return TRUE;
    }
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd, &paint);
        PaintFrame(hwnd, dc);
        EndPaint(hwnd, &paint);
        return 0;
    }
    case WM_PRINTCLIENT:
        // For a picture of the window: the taskbar's preview.
        PaintFrame(hwnd, reinterpret_cast<HDC>(wParam));
        return 0;
    default:
        return DefSubclassProc(hwnd, msg, wParam, lParam);
    }
}

} // namespace

void PaintGroupBoxAsFrame(HWND box) {
    SetWindowSubclass(box, &GroupBoxProc, 0, 0);
}
