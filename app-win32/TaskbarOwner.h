#pragma once

#include "TaskbarPreview.h"

#include <windows.h>

#include <string>

// The hidden window that owns the main one and carries the product's name on the taskbar: shown,
// but of no size, its only part on the desktop is its taskbar button, while the main window it
// owns has none of its own. The button minimises and restores the main window in its place, and
// the taskbar's pictures of the button are the main window's.
class TTaskbarOwner {
  public:
    static constexpr const wchar_t *ClassName = L"TApplication";

    TTaskbarOwner() = default;
    ~TTaskbarOwner() { Destroy(); }
    TTaskbarOwner(const TTaskbarOwner &) = delete;
    TTaskbarOwner &operator=(const TTaskbarOwner &) = delete;

    // Registers its class and makes it, titled `title`; it is not shown yet.
    void Create(HINSTANCE instance, const std::wstring &title);
    // The main window, made after it as its owned window.
    void Own(HWND window);
    HWND Window() const { return owner_; }
    // Shows its button, leaving the activation to the main window.
    void Show() const;
    // The main window hidden, and the button minimised in its place; and back.
    void Minimise() const;
    void Restore() const;
    // The main window's looks have changed: the taskbar's pictures of it are asked for again.
    void Invalidate() const { preview_.Invalidate(); }
    // Destroys it, and the main window with it, if they are still there.
    void Destroy();

  private:
    LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);

    HWND owner_ = nullptr;
    HWND main_ = nullptr;
    TTaskbarPreview preview_;
};
