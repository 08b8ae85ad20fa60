/*
 * Fills in a window class and registers it under the given name, which must happen before
 * CreateWindowExW can create a window by that name.
 */
#include "WindowClass.h"

#include "resource.h"

void RegisterWindowClass(HINSTANCE instance, const wchar_t *name, WNDPROC procedure) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_ICON));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpfnWndProc = procedure;
    windowClass.lpszClassName = name;
    RegisterClassExW(&windowClass);
}
