/*
 * Answers questions about the control table: where a control lies, how wide the title may wrap and
 * what a screen reader says. Places are looked up by id through Of, in 96 dpi pixels, and the
 * Scaled pair converts them for a screen.
 */
#include "Layout.h"

#include <cstdlib>

namespace form {

const Control &Of(Id id) {
    for (const Control &control : Controls)
        if (control.id == id)
            return control;
    std::abort();
}

Rect InClientArea(Id id) {
    Rect rect = Of(id).rect;
    // Button1 at (34, 19) inside GroupBox1 at (8, 8) comes out at (42, 27). The walk must stop at
    // Form1, which has no row in the table: Of would abort on it.
    for (Id parent = Of(id).parent; parent != Id::Form1; parent = Of(parent).parent) {
        rect.left += Of(parent).rect.left;
        rect.top += Of(parent).rect.top;
    }
    return rect;
}

int TitleWrapWidth() {
    return Of(Id::GroupBox2).rect.width - 2 * Of(Id::Label10).rect.left;
}

int Scaled(int pixels, int dpi) {
    // Halves away from zero, as Windows' MulDiv does.
    const long long product = static_cast<long long>(pixels) * dpi;
    // Division truncates towards zero, so half of 96 is added with the product's sign: 12 at 100
    // dpi is 1248 / 96 = 13, and -12 gives -13.
    return static_cast<int>((product + (product >= 0 ? 48 : -48)) / 96);
}

Rect Scaled(const Rect &rect, int dpi) {
    // Edges scaled, not sizes, so that neighbouring controls keep meeting where they met.
    const int left = Scaled(rect.left, dpi);
    const int top = Scaled(rect.top, dpi);
    return {left, top, Scaled(rect.right(), dpi) - left, Scaled(rect.bottom(), dpi) - top};
}

std::string_view Description(Id id) {
    switch (id) {
    case Id::Label4:
        return "Connection progress and the station's name";
    case Id::Button1:
        return "Plays the station at 96 kbps";
    case Id::Button2:
        return "Plays the station at 128 kbps";
    case Id::Label10:
        return "The title on air";
    case Id::LinkLabel1:
        return "Opens the station's web page";
    default:
        return {};
    }
}

} // namespace form
