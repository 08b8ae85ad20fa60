#pragma once

#include <string_view>

namespace form {

// The window's own face, on its labels, group boxes, buttons and link; or the status and title
// lines' face.
enum class Face { Window, Line };

struct Font {
    std::string_view family;
    // At 96 dpi.
    int pixels = 0;
    bool bold = false;
};

// The window's own font. "MS Sans Serif" is a bitmap face: it cannot scale. Tahoma, the scalable
// face that took its place in Windows' own dialogs, stands in for it at the same size.
inline constexpr Font BitmapFont{"MS Sans Serif", 11, false};
inline constexpr std::string_view ScalableFamily = "Tahoma";
// The status and title lines' font.
inline constexpr Font LineFont{ScalableFamily, 13, true};

// The window's own font on a screen: the bitmap face where it can be drawn as it is, on an
// unscaled screen whose system draws that face itself rather than a stand-in of its own; else its
// scalable stand-in.
constexpr Font WindowFont(bool screenScaled, bool bitmapFaceDrawn) {
    if (!screenScaled && bitmapFaceDrawn)
        return BitmapFont;
    return {ScalableFamily, BitmapFont.pixels, BitmapFont.bold};
}

} // namespace form
