#pragma once

#include <windows.h>

// Registers one of the program's window classes: the program's icon, the arrow pointer, and no
// background brush, since its windows paint their own.
void RegisterWindowClass(HINSTANCE instance, const wchar_t *name, WNDPROC procedure);

// The window procedure of a window made for an object, which CreateWindowExW is given as its last
// argument: from WM_NCCREATE on, `Window` holds the window's handle and `Handler` takes its
// messages, until the handler clears GWLP_USERDATA as the window ends.
template <class Object, HWND Object::*Window, LRESULT (Object::*Handler)(UINT, WPARAM, LPARAM)>
LRESULT CALLBACK ObjectProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto *object =
            static_cast<Object *>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
        object->*Window = hwnd;
    }
    if (auto *object = reinterpret_cast<Object *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
        return (object->*Handler)(msg, wParam, lParam);
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
