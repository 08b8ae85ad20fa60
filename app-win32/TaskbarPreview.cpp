#include "TaskbarPreview.h"

#include "ScopedGdi.h"

#include <dwmapi.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

HBITMAP Dib(int width, int height, std::uint32_t **pixels) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    *pixels = static_cast<std::uint32_t *>(bits);
    return bitmap;
}

// Where the window lies when it is not minimised, on the screen.
POINT RestoredOrigin(HWND window) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    GetWindowPlacement(window, &placement);
    // The placement is in the coordinates of the monitor's work area.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    return {placement.rcNormalPosition.left + monitor.rcWork.left - monitor.rcMonitor.left,
            placement.rcNormalPosition.top + monitor.rcWork.top - monitor.rcMonitor.top};
}

} // namespace

HBITMAP CaptureClientArea(HWND window, SIZE fit) {
    RECT client{};
    GetClientRect(window, &client);
    const int width = client.right;
    const int height = client.bottom;
    if (width <= 0 || height <= 0 || fit.cx <= 0 || fit.cy <= 0)
        return nullptr;
    const double scale =
        std::min({1.0, static_cast<double>(fit.cx) / width, static_cast<double>(fit.cy) / height});
    const int fitWidth = std::clamp(static_cast<int>(width * scale), 1, static_cast<int>(fit.cx));
    const int fitHeight = std::clamp(static_cast<int>(height * scale), 1, static_cast<int>(fit.cy));

    std::uint32_t *pixels = nullptr;
    TBitmap picture(Dib(width, height, &pixels));
    if (picture.Get() == nullptr)
        return nullptr;
    TBitmap result;
    {
        TMemoryDc dc(CreateCompatibleDC(nullptr));
        TSelection printed(dc, picture);
        // Through WM_PRINT, which a hidden (minimised) window answers as a shown one does.
        if (!PrintWindow(window, dc, PW_CLIENTONLY))
            return nullptr;
        if (fitWidth != width || fitHeight != height) {
            result.Reset(Dib(fitWidth, fitHeight, &pixels));
            if (result.Get() == nullptr)
                return nullptr;
            TMemoryDc target(CreateCompatibleDC(nullptr));
            TSelection drawn(target, result);
            SetStretchBltMode(target, HALFTONE);
            SetBrushOrgEx(target, 0, 0, nullptr);
            StretchBlt(target, 0, 0, fitWidth, fitHeight, dc, 0, 0, width, height, SRCCOPY);
        }
    }
    if (result.Get() == nullptr)
        result = std::move(picture);
    // GDI leaves the alpha channel clear, which the manager would show as transparent.
    GdiFlush();
    std::for_each(pixels, pixels + static_cast<std::size_t>(fitWidth) * fitHeight,
                  [](std::uint32_t &pixel) { pixel |= 0xFF000000u; });
    return result.Release();
}

void TTaskbarPreview::Attach(HWND owner, HWND shown) {
    owner_ = owner;
    shown_ = shown;
    // Refused where there is no manager: the taskbar then shows what it showed before.
    const BOOL on = TRUE;
    DwmSetWindowAttribute(owner_, DWMWA_FORCE_ICONIC_REPRESENTATION, &on, sizeof on);
    DwmSetWindowAttribute(owner_, DWMWA_HAS_ICONIC_BITMAP, &on, sizeof on);
}

void TTaskbarPreview::Invalidate() const {
    if (owner_ != nullptr)
        DwmInvalidateIconicBitmaps(owner_);
}

bool TTaskbarPreview::Answer(UINT msg, LPARAM lParam) const {
    if (msg != WM_DWMSENDICONICTHUMBNAIL && msg != WM_DWMSENDICONICLIVEPREVIEWBITMAP)
        return false;
    if (msg == WM_DWMSENDICONICTHUMBNAIL) {
        // The largest size the taskbar takes: width in the high word, height in the low one.
        HBITMAP thumbnail = CaptureClientArea(shown_, {HIWORD(lParam), LOWORD(lParam)});
        if (thumbnail != nullptr) {
            DwmSetIconicThumbnail(owner_, thumbnail, 0);
            DeleteObject(thumbnail);
        }
        return true;
    }
    // Aero Peek: the window at its full size where it lies, or lay before it was minimised, in a
    // frame drawn by the manager. The place is given from the owner's.
    RECT client{};
    GetClientRect(shown_, &client);
    HBITMAP preview = CaptureClientArea(shown_, {client.right, client.bottom});
    if (preview != nullptr) {
        POINT at{0, 0};
        ClientToScreen(shown_, &at);
        const POINT owner = RestoredOrigin(owner_);
        POINT offset{at.x - owner.x, at.y - owner.y};
        DwmSetIconicLivePreviewBitmap(owner_, preview, &offset, DWM_SIT_DISPLAYFRAME);
        DeleteObject(preview);
    }
    return true;
}
