#pragma once

#include "Accessibility.h"
#include "ButtonFocus.h"
#include "Layout.h"
#include "MediaControls.h"
#include "PaintAfterReports.h"
#include "Painting.h"
#include "ReportPort.h"
#include "ScreenFit.h"
#include "TaskbarOwner.h"
#include "Tooltip.h"
#include "WindowFonts.h"
#include "WindowPort.h"
#include "WindowState.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The main window on the platform's own controls, drawn from the window's core (Layout.h) at the
// screen's own dpi. Status reports from other threads reach it as WM_INFO_UPDATE through
// SendMessageW (TReportPort); it handles them on its own thread.
class TForm1 : public playback::WindowPort {
  public:
    static constexpr const wchar_t *ClassName = L"TForm1";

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
    LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);

    void CreateControls();
    // Fonts, colours, places, logo and icons for the screen's dpi and the desktop's colours; the
    // window's own size is FrameSize's.
    void FitToScreen();
    void PlaceControls();
    // The window, its frame and every control drawn again.
    void Repaint();
    HWND &Window(form::Id id);
    void Button1Click(HWND Sender);
    // A quality button (any other control: nothing) shows the listener's intent to play.
    void Intent(HWND control);
    void Minimise();
    // A media verb from the system's media controls or a media key; false when it is left to
    // the system.
    bool Media(form::MediaVerb verb, form::MediaSource source);
    // Brings the system's media controls up to date with the state.
    void ShowMedia(bool nowPlayingChanged);
    void LinkLabel1Click();
    void WndProc(int code, std::intptr_t value);
    void Show(const form::Shown &shown);
    void SetLine(HWND label, const std::string &utf8);
    // A report from another thread is coming: the lines are painted once its burst is over.
    void DeferPaint();
    void PaintHeldLines();
    // Drawn by the window itself over what lies behind them, so that a new text leaves nothing
    // of the old one: the status and title lines, the notice and the link.
    void DrawItem(const DRAWITEMSTRUCT &item);
    int Scaled(int pixels) const { return form::Scaled(pixels, static_cast<int>(dpi_)); }

    HINSTANCE instance_;
    form::WindowState state_;
    TPainting painting_;
    TReportPort reports_;
    TTaskbarOwner owner_;
    HWND Form1 = nullptr;
    HWND Label1 = nullptr;
    HWND Label4 = nullptr;
    HWND GroupBox1 = nullptr;
    HWND Button1 = nullptr;
    HWND Button2 = nullptr;
    HWND GroupBox2 = nullptr;
    HWND Label10 = nullptr;
    HWND LinkLabel1 = nullptr;
    // The bitrate, over the status line.
    TTooltip tooltip_;
    TButtonFocus focus_;
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    TWindowFonts fonts_;
    TWindowIcons icons_;
    form::PaintAfterReports paint_;
    // The lines whose new texts wait for the end of a burst of reports.
    std::vector<HWND> heldLines_;
    TMediaControls media_;
    bool mediaAttached_ = false;
    form::PlaybackStatus mediaStatus_ = form::PlaybackStatus::Stopped;
    TAccessibility accessibility_;

    bool created_ = false;
};

// Opens Url in the system's browser; a failure shows nothing.
void ShellOpen(const std::wstring &Url, const std::wstring &Params);
