#pragma once

#include "Cream.h"
#include "Faces.h"
#include "Identity.h"

#include <array>
#include <string_view>

// The window as both platforms draw it: every control's place and text, in pixels at 96 dots per
// inch, as one table. Each platform's window builds its controls from it and scales it to its
// screen.
namespace form {

struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    int right() const { return left + width; }
    int bottom() const { return top + height; }
    bool operator==(const Rect &) const = default;
};

enum class Id {
    Form1,
    Image1,
    Label1,
    Label4,
    GroupBox1,
    Button1,
    Button2,
    GroupBox2,
    Label10,
    LinkLabel1
};

enum class Kind { Picture, Label, Line, GroupBox, Button, Link };

struct Control {
    Id id;
    std::string_view name;
    Kind kind;
    // Form1 for the client area.
    Id parent;
    Rect rect;
    std::string_view text;
    Face face;
    // A quality button's index into the station's addresses; -1 for other controls.
    int tag;
};

// The client area lies inside a band of the window's cream this wide.
inline constexpr int Band = 3;
inline constexpr int ClientWidth = 659;
inline constexpr int ClientHeight = 255;
// The window's own area inside its frame: the client area and the band around it.
inline constexpr int FormWidth = Band + ClientWidth + Band;
inline constexpr int FormHeight = Band + ClientHeight + Band;
// The logo's own size; Image1 shows its top-left part.
inline constexpr int LogoWidth = 500;
inline constexpr int LogoHeight = 128;

// In drawing order: a later control lies over an earlier one.
inline constexpr std::array<Control, 9> Controls{{
    {Id::Image1, "Image1", Kind::Picture, Id::Form1, {500, 8, 161, 125}, "", Face::Window, -1},
    {Id::Label1,
     "Label1",
     Kind::Label,
     Id::Form1,
     {512, 231, 45, 13},
     "Web site:",
     Face::Window,
     -1},
    {Id::Label4, "Label4", Kind::Line, Id::Form1, {298, 30, 339, 39}, "", Face::Line, -1},
    {Id::GroupBox1,
     "GroupBox1",
     Kind::GroupBox,
     Id::Form1,
     {8, 8, 265, 73},
     "Kualitas",
     Face::Window,
     -1},
    {Id::Button1,
     "Button1",
     Kind::Button,
     Id::GroupBox1,
     {34, 19, 63, 25},
     "96 kbps",
     Face::Window,
     0},
    {Id::Button2,
     "Button2",
     Kind::Button,
     Id::GroupBox1,
     {144, 19, 57, 25},
     "128 kbps",
     Face::Window,
     1},
    {Id::GroupBox2,
     "GroupBox2",
     Kind::GroupBox,
     Id::Form1,
     {8, 87, 417, 105},
     "sangana i putar ",
     Face::Window,
     -1},
    {Id::Label10, "Label10", Kind::Line, Id::GroupBox2, {3, 22, 488, 80}, "", Face::Line, -1},
    {Id::LinkLabel1,
     "LinkLabel1",
     Kind::Link,
     Id::Form1,
     {561, 230, 90, 17},
     identity::StationName,
     Face::Window,
     -1},
}};

const Control &Of(Id id);

// The control's rectangle in the client area, its parents' offsets added.
Rect InClientArea(Id id);

// The title line reaches past its group box, which cuts it: its text wraps within the part that
// shows, as far from the box's right edge as the line lies from its left.
int TitleWrapWidth();

// Pixels at 96 dpi on a screen of `dpi`, rounded to the nearest pixel.
int Scaled(int pixels, int dpi);
Rect Scaled(const Rect &rect, int dpi);

// What a screen reader says each line and button is for.
std::string_view Description(Id id);

} // namespace form
