#pragma once

#include "Accessibility.h"
#include "Layout.h"
#include "MediaControls.h"
#include "TaskbarPreview.h"
#include "WindowColours.h"
#include "WindowPort.h"
#include "WindowState.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

// The main window on the platform's own controls, drawn from the window's core (Layout.h) at the
// screen's own dpi. Status reports from other threads reach it as WM_INFO_UPDATE through
// SendMessageW; it handles them on its own thread.
class TForm1 : public playback::WindowPort {
  public:
    static constexpr const wchar_t *ClassName = L"TForm1";
    // The hidden window that owns the main one and carries the product's name on the taskbar.
    static constexpr const wchar_t *ApplicationClassName = L"TApplication";
    static constexpr const wchar_t *LinkClassName = L"TLinkLabel";

    // Registers the classes, builds the window and runs FormCreate; the window is not shown yet.
    explicit TForm1(HINSTANCE instance, form::PlaybackCalls calls = {});
    ~TForm1() override;
    TForm1(const TForm1 &) = delete;
    TForm1 &operator=(const TForm1 &) = delete;

    // FormCreate's result: false when the program must end without showing the window.
    bool Created() const { return created_; }
    HWND Handle() const { return Form1; }
    // Shows the window with the focus on Button1.
    void Show(int showCommand);
    // Tab, Shift+Tab, Enter and Space among the buttons, as in a dialog.
    bool IsDialogMessage(MSG &msg);

    void send(int code, std::intptr_t value) override;
    void messageBox(bool owned, const std::string &text, playback::MessageIcon icon) override;

    // From here on, reports are dropped and their senders go on at once; then the engine is
    // released while the window's thread keeps answering the messages sent to it. Safe to call
    // more than once.
    void Close();

  private:
    // The window procedure of the main window and of its hidden owner: each hands its messages to
    // its handler.
    template <HWND TForm1::*Window, LRESULT (TForm1::*Handler)(UINT, WPARAM, LPARAM)>
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK GroupBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR form);
    static LRESULT CALLBACK LinkProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR form);
    LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT HandleApplication(UINT msg, WPARAM wParam, LPARAM lParam);

    void CreateControls();
    // Fonts, colours, places, logo and icons for the screen's dpi and the desktop's colours; the
    // window's own size is FrameSize's.
    void FitToScreen();
    void PlaceControls();
    // The window's outer size at `dpi`, for the layout's client area.
    SIZE FrameSize(UINT dpi) const;
    // Reads the desktop's colours again: true when they have changed.
    bool PickColours();
    // The window, its frame and every control drawn again.
    void Repaint();
    HWND &Window(form::Id id);
    void Button1Click(HWND Sender);
    // A quality button (any other control: nothing) shows the listener's intent to play.
    void Intent(HWND control);
    // A media verb from the system's media controls or a media key; false when it is left to
    // the system.
    bool Media(form::MediaVerb verb, form::MediaSource source);
    // Brings the system's media controls up to date with the state.
    void ShowMedia(bool nowPlayingChanged);
    void LinkLabel1Click();
    void WndProc(int code, std::intptr_t value);
    void Show(const form::Shown &shown);
    void SetLine(HWND label, const std::string &utf8);
    // Drawn by the window itself over what lies behind them, so that a new text leaves nothing
    // of the old one: the status and title lines, the notice and the link.
    void DrawText(const DRAWITEMSTRUCT &item);
    void PaintBackground(HDC dc);
    void ScaleLogo();
    void Minimise();
    void Restore();
    int Scaled(int pixels) const { return form::Scaled(pixels, dpi_); }

    HINSTANCE instance_;
    form::WindowState state_;
    HWND Application = nullptr;
    HWND Form1 = nullptr;
    HWND Label1 = nullptr;
    HWND Label4 = nullptr;
    HWND GroupBox1 = nullptr;
    HWND Button1 = nullptr;
    HWND Button2 = nullptr;
    HWND GroupBox2 = nullptr;
    HWND Label10 = nullptr;
    HWND LinkLabel1 = nullptr;
    HWND tooltip_ = nullptr;
    // The button that had the focus when the window was last deactivated.
    HWND focus_ = nullptr;
    // The control the pointer was last over.
    HWND hovered_ = nullptr;
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    HFONT windowFont_ = nullptr;
    HFONT lineFont_ = nullptr;
    HFONT linkFont_ = nullptr;
    TWindowColours colours_;
    // Of colours_.background.
    HBRUSH background_ = nullptr;
    HBITMAP logo_ = nullptr;
    HBITMAP logo2x_ = nullptr;
    // The logo at the screen's dpi, where that is not 96.
    HBITMAP screenLogo_ = nullptr;
    HICON icon_ = nullptr;
    HICON smallIcon_ = nullptr;
    TMediaControls media_;
    bool mediaAttached_ = false;
    form::PlaybackStatus mediaStatus_ = form::PlaybackStatus::Stopped;
    TAccessibility accessibility_;
    TTaskbarPreview preview_;
    DWORD thread_ = 0;

    bool created_ = false;
    bool closed_ = false;
    // Read by senders on other threads before they send.
    std::atomic<bool> closing_{false};
};

// Opens Url in the system's browser; a failure shows nothing.
void ShellOpen(const std::wstring &Url, const std::wstring &Params);
