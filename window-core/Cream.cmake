# The window's background, a light cream, written here alone: the window's core takes it as
# form::Cream (Cream.h), and the Windows build flattens its bitmaps onto it.
set(DIZOD_CREAM_RED 255)
set(DIZOD_CREAM_GREEN 251)
set(DIZOD_CREAM_BLUE 240)
