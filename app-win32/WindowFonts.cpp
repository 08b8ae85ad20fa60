#include "WindowFonts.h"

#include "Layout.h"
#include "WideText.h"

namespace {

HFONT PixelFont(const form::Font &font, int pixels, bool underline) {
    return CreateFontW(-pixels, 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, FALSE, underline, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, Wide(font.family).c_str());
}

// Whether the system draws the font's face itself rather than a stand-in (Wine has no
// "MS Sans Serif" it can draw, and would put a wider face in its place).
bool Drawn(const form::Font &font) {
    TFont made(PixelFont(font, font.pixels, false));
    TWindowDc screen;
    TSelection selected(screen, made);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(screen, LF_FACESIZE, face);
    return lstrcmpiW(face, Wide(font.family).c_str()) == 0;
}

} // namespace

void TWindowFonts::Fit(UINT dpi) {
    const bool scaled = dpi != USER_DEFAULT_SCREEN_DPI;
    const form::Font own = form::WindowFont(scaled, Drawn(form::BitmapFont));
    const auto pixels = [dpi](const form::Font &font) {
        return form::Scaled(font.pixels, static_cast<int>(dpi));
    };
    window_.Reset(PixelFont(own, pixels(own), false));
    link_.Reset(PixelFont(own, pixels(own), true));
    line_.Reset(PixelFont(form::LineFont, pixels(form::LineFont), false));
}

SIZE TextSize(HFONT font, const std::wstring &text) {
    TWindowDc screen;
    TSelection selected(screen, font);
    RECT size{};
    DrawTextW(screen, text.c_str(), -1, &size, DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
    return {size.right, size.bottom};
}
