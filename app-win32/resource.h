#pragma once

// The program's resources (DErezoZave.rc).
#define IDI_ICON 1
#define IDB_LOGO 2
