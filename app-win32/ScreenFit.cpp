/*
 * Works out sizes, places and icons for a dpi from a layout kept in 96 dpi units. InWindow adds
 * the band to the layout's place, and PlaceOf scales the result and then adjusts the few controls
 * that depend on a parent or on their text's size. FrameSize gives the outer size that
 * CentreOnWorkArea takes.
 */
#include "ScreenFit.h"

#include "WideText.h"
#include "WindowFonts.h"

#include "resource.h"

namespace {

// LoadIconWithScaleDown is the version 6 common controls' (which the manifest asks for), missing
// from MinGW-w64's import library: it is looked up in the loaded module.
HICON IconAt(HINSTANCE instance, int width, int height) {
    using Function = HRESULT WINAPI(HINSTANCE, PCWSTR, int, int, HICON *);
    // Looked up once, on the first call. GetModuleHandleW loads nothing, so comctl32.dll must be
    // in the process by then, or every call falls through to LoadImageW.
    static auto *const load = reinterpret_cast<Function *>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"comctl32.dll"), "LoadIconWithScaleDown")));
    HICON icon = nullptr;
    if (load != nullptr &&
        SUCCEEDED(load(instance, MAKEINTRESOURCEW(IDI_ICON), width, height, &icon)))
        return icon;
    return static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(IDI_ICON), IMAGE_ICON, width, height, 0));
}

} // namespace

form::Rect InWindow(form::Id id) {
    form::Rect rect = form::InClientArea(id);
    rect.left += form::Band;
    rect.top += form::Band;
    return rect;
}

SIZE FrameSize(HWND window, UINT dpi) {
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const int scale = static_cast<int>(dpi);
    RECT frame{0, 0, form::Scaled(form::FormWidth, scale), form::Scaled(form::FormHeight, scale)};
    // Grows the client rectangle outwards, so left and top turn negative and the size is a
    // difference: -8 to 408 is 416 wide.
    AdjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

void CentreOnWorkArea(HWND window, SIZE frame) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Adding the work area's corner keeps clear of a taskbar at the left or top. From 60 to 1920
    // with a frame 400 wide, left is 60 + 1460 / 2 = 790.
    SetWindowPos(window, nullptr, work.left + (work.right - work.left - frame.cx) / 2,
                 work.top + (work.bottom - work.top - frame.cy) / 2, frame.cx, frame.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

form::Rect PlaceOf(const form::Control &control, UINT dpi, HFONT font) {
    using form::Id;
    const int scale = static_cast<int>(dpi);
    form::Rect rect = InWindow(control.id);
    // Set before scaling, as the wrap width is in the layout's units like the rest of the
    // rectangle.
    if (control.id == Id::Label10)
        rect.width = form::TitleWrapWidth();
    form::Rect at = form::Scaled(rect, scale);
    if (control.id == Id::Label10) {
        // The title's place is relative to the group box. Both are scaled before the subtraction,
        // so the box's corner is rounded just as it is when the box itself is placed.
        const form::Rect box = form::Scaled(InWindow(Id::GroupBox2), scale);
        at.left -= box.left;
        at.top -= box.top;
    }
    if (control.id == Id::Label1 || control.id == Id::LinkLabel1) {
        const SIZE size = TextSize(font, Wide(control.text));
        const int room = control.id == Id::LinkLabel1 ? form::Scaled(3, scale) : 0;
        // The label ends where the table ends it, so that the gap before the link stays the
        // table's whatever its face's width: Tahoma, standing in for the bitmap face, is wider.
        if (control.id == Id::Label1)
            at.left = at.right() - size.cx;
        // Changed only after the label's left edge is taken from the table's right one: an edge at
        // 200 and a text 60 wide give left 140.
        at.width = size.cx + room;
        at.height = size.cy + room;
    }
    return at;
}

void TWindowIcons::Fit(HINSTANCE instance, UINT dpi) {
    const auto icon = [&](int width, int height) {
        return IconAt(instance, GetSystemMetricsForDpi(width, dpi),
                      GetSystemMetricsForDpi(height, dpi));
    };
    // Frees the icons of an earlier Fit. WM_SETICON copies nothing, so SetOn must follow each Fit,
    // and this object must keep the icons while the window uses them.
    big_.Reset(icon(SM_CXICON, SM_CYICON));
    small_.Reset(icon(SM_CXSMICON, SM_CYSMICON));
}

void TWindowIcons::SetOn(HWND window) const {
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_.Get()));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_.Get()));
}
