#pragma once

#include "Faces.h"
#include "ScopedGdi.h"

#include <windows.h>

#include <string>

// The window's fonts at the screen's dpi, as the window's core chooses them: its own face, and
// that face underlined for the link; the lines' face.
class TWindowFonts {
  public:
    void Fit(UINT dpi);
    HFONT Of(form::Face face) const { return face == form::Face::Line ? line_ : window_; }
    HFONT Link() const { return link_; }

  private:
    TFont window_;
    TFont line_;
    TFont link_;
};

// The size of `text` on one line in `font`.
SIZE TextSize(HFONT font, const std::wstring &text);
