#pragma once

#include "Layout.h"

#include <windows.h>

// A control's dialog ID: its row in the layout's table, so that tools outside can tell which it is.
int ControlId(form::Id id);

// The layout's control as one of the system's own, of the kind its own kind takes, with its text,
// a child of `parent` and of no size yet: the window places it for the screen's dpi. The picture
// has none: the window paints it.
HWND CreateControl(HINSTANCE instance, const form::Control &control, HWND parent);

// A quality button's tag, its index into the station's addresses.
int QualityTag(HWND button);
