#pragma once

#include <windows.h>

// Makes a group box paint its frame and caption only, with a gap either side of the caption: what
// lies inside it is its parent's background, which the parent does not paint under its children, in
// the brush the parent gives for WM_CTLCOLORSTATIC. The parent draws the owner-drawn controls
// inside it too.
void PaintGroupBoxAsFrame(HWND box);
