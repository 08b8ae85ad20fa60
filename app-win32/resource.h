#pragma once

// The program's resources (DErezoZave.rc).
#define IDI_ICON 1
#define IDB_LOGO 2
// The logo at twice its size, from which a scaled screen's is drawn.
#define IDB_LOGO_2X 3
// The logo as a PNG, for pictures drawn by the system rather than the window.
#define IDR_LOGO_PNG 4
