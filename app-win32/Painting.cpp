/*
 * Paints the window's background and its owner-drawn texts. Fit prepares a logo for the dpi and
 * PickColours a brush for the desktop's colours; PaintBackground puts both into a device context,
 * and DrawOver calls it to lay the matching piece of background under a text. PickColours has to
 * run before the first painting, as background_ holds no brush until then.
 */
#include "Painting.h"

#include "Layout.h"
#include "ScreenFit.h"
#include "WideText.h"

#include "resource.h"

#include <string>

namespace {

HBITMAP LogoBitmap(HINSTANCE instance, int id) {
    return static_cast<HBITMAP>(
        LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
}

} // namespace

TPainting::TPainting(HINSTANCE instance)
    : logo_(LogoBitmap(instance, IDB_LOGO)), logo2x_(LogoBitmap(instance, IDB_LOGO_2X)) {}

void TPainting::Fit(UINT dpi) {
    dpi_ = dpi;
    screenLogo_.Reset();
    // Leaves screenLogo_ empty, and PaintBackground then falls back to logo_ at its own size.
    if (dpi_ == USER_DEFAULT_SCREEN_DPI || logo2x_.Get() == nullptr)
        return;
    const int width = form::Scaled(form::LogoWidth, static_cast<int>(dpi_));
    const int height = form::Scaled(form::LogoHeight, static_cast<int>(dpi_));
    TWindowDc screen;
    TMemoryDc source(CreateCompatibleDC(screen));
    TMemoryDc target(CreateCompatibleDC(screen));
    // Made from the screen's context: a bitmap compatible with a fresh memory context would be
    // monochrome.
    screenLogo_.Reset(CreateCompatibleBitmap(screen, width, height));
    TSelection from(source, logo2x_);
    TSelection to(target, screenLogo_);
    SetStretchBltMode(target, HALFTONE);
    // HALFTONE needs the brush origin set again after the mode, or its pattern may be misaligned.
    SetBrushOrgEx(target, 0, 0, nullptr);
    StretchBlt(target, 0, 0, width, height, source, 0, 0, 2 * form::LogoWidth, 2 * form::LogoHeight,
               SRCCOPY);
}

bool TPainting::PickColours() {
    const TWindowColours colours = DesktopColours(logo_);
    // The null check makes the first call create the brush and return true even when the colours
    // equal the initial ones.
    if (background_.Get() != nullptr && colours == colours_)
        return false;
    colours_ = colours;
    // Frees the old brush, so a handle taken from Background() earlier is no longer valid after a
    // change.
    background_.Reset(CreateSolidBrush(colours_.background));
    return true;
}

void TPainting::PaintBackground(HWND window, HDC dc) const {
    RECT area{};
    GetClientRect(window, &area);
    FillRect(dc, &area, background_);
    HBITMAP logo = screenLogo_.Get() != nullptr ? screenLogo_.Get() : logo_.Get();
    if (logo == nullptr || colours_.highContrast)
        return;
    const form::Rect image = form::Scaled(InWindow(form::Id::Image1), static_cast<int>(dpi_));
    TMemoryDc memory(CreateCompatibleDC(dc));
    TSelection shown(memory, logo);
    BitBlt(dc, image.left, image.top, image.width, image.height, memory, 0, 0, SRCCOPY);
}

void TPainting::DrawOver(HWND window, const DRAWITEMSTRUCT &item, HFONT font, COLORREF colour,
                         UINT format, int inset) const {
    const int width = item.rcItem.right - item.rcItem.left;
    const int height = item.rcItem.bottom - item.rcItem.top;
    TMemoryDc memory(CreateCompatibleDC(item.hDC));
    TBitmap bitmap(CreateCompatibleBitmap(item.hDC, width, height));
    TSelection composed(memory, bitmap);
    POINT at{0, 0};
    MapWindowPoints(item.hwndItem, window, &at, 1);
    // Shifts the window's coordinates so that the control's corner falls on the bitmap's. With the
    // control at (40, 100), the background's point (45, 110) lands on (5, 10), and what lies
    // outside the bitmap is clipped.
    SetViewportOrgEx(memory, -at.x, -at.y, nullptr);
    PaintBackground(window, memory);
    // The text is placed from the control's own corner, so the shift must be undone first.
    SetViewportOrgEx(memory, 0, 0, nullptr);

    TSelection face(memory, font);
    SetBkMode(memory, TRANSPARENT);
    SetTextColor(memory, colour);
    RECT box{inset, inset, width, height};
    const std::wstring text = TextOf(item.hwndItem);
    DrawTextW(memory, text.c_str(), -1, &box, format);
    BitBlt(item.hDC, item.rcItem.left, item.rcItem.top, width, height, memory, 0, 0, SRCCOPY);
}
