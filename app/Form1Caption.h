#pragma once

// The main window's caption: the window's title, and how tests and desktop tools find it.
inline constexpr char Form1Caption[] = "Dizod Evod Erizud - 24 Jam Nonstop";
