#pragma once

// The program's resources (DErezoZave.rc).
#define IDI_ICON 1
#define IDB_LOGO 2
// The logo at twice its size, from which a scaled screen's is drawn.
#define IDB_LOGO_2X 3
