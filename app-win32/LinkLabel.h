#pragma once

#include <windows.h>

// The link: a static control drawn by its parent in the link's colour, under a class name of its
// own by which tools outside tell it from the texts. The pointer over it is a hand; a left click
// anywhere inside it, on the link or beside it, is a click, which its parent hears as STN_CLICKED.
// The keyboard never clicks it.
inline constexpr const wchar_t *LinkClassName = L"TLinkLabel";

void RegisterLinkClass(HINSTANCE instance);
// Gives a control of the class its clicks.
void HandleLinkClicks(HWND link);
