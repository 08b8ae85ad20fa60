#pragma once

#include <windows.h>

#include <utility>

// GDI's handles held for a scope. Each frees what it holds at the end of its scope, and scoped
// handles end in the reverse order of their declarations: an object selected into a device
// context is selected out of it before either is freed.

// A handle that Free frees: a font, brush or bitmap (DeleteObject), an icon (DestroyIcon), a
// memory device context (DeleteDC).
template <class Handle, auto Free> class TScoped {
  public:
    TScoped() = default;
    explicit TScoped(Handle handle) : handle_(handle) {}
    ~TScoped() { Reset(); }
    TScoped(const TScoped &) = delete;
    TScoped &operator=(const TScoped &) = delete;
    TScoped(TScoped &&other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    TScoped &operator=(TScoped &&other) noexcept {
        Reset(std::exchange(other.handle_, nullptr));
        return *this;
    }

    // Frees the handle held, and holds `handle` in its place.
    void Reset(Handle handle = nullptr) {
        if (handle_ != nullptr)
            Free(handle_);
        handle_ = handle;
    }
    // Gives the handle up: the caller frees it.
    Handle Release() { return std::exchange(handle_, nullptr); }
    Handle Get() const { return handle_; }
    operator Handle() const { return handle_; }

  private:
    Handle handle_ = nullptr;
};

using TFont = TScoped<HFONT, &DeleteObject>;
using TBrush = TScoped<HBRUSH, &DeleteObject>;
using TBitmap = TScoped<HBITMAP, &DeleteObject>;
using TIcon = TScoped<HICON, &DestroyIcon>;
using TMemoryDc = TScoped<HDC, &DeleteDC>;

// A window's device context, the screen's for none, released at the end of the scope.
class TWindowDc {
  public:
    explicit TWindowDc(HWND window = nullptr) : window_(window), dc_(GetDC(window)) {}
    ~TWindowDc() {
        if (dc_ != nullptr)
            ReleaseDC(window_, dc_);
    }
    TWindowDc(const TWindowDc &) = delete;
    TWindowDc &operator=(const TWindowDc &) = delete;

    operator HDC() const { return dc_; }

  private:
    HWND window_;
    HDC dc_;
};

// An object selected into a device context for the scope: the object it replaced is selected
// back at the scope's end.
class TSelection {
  public:
    TSelection(HDC dc, HGDIOBJ object) : dc_(dc), replaced_(SelectObject(dc, object)) {}
    ~TSelection() {
        if (replaced_ != nullptr && replaced_ != HGDI_ERROR)
            SelectObject(dc_, replaced_);
    }
    TSelection(const TSelection &) = delete;
    TSelection &operator=(const TSelection &) = delete;

  private:
    HDC dc_;
    HGDIOBJ replaced_;
};
