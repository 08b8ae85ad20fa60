#pragma once

#include "WindowPort.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

// The main window on the platform's own controls. Status reports from other threads reach it as
// WM_INFO_UPDATE through SendMessageW; it handles them on its own thread.
class TForm1 : public playback::WindowPort {
  public:
    static constexpr const wchar_t *ClassName = L"TForm1";

    // Registers the class, builds the window and runs FormCreate; the window is not shown yet.
    explicit TForm1(HINSTANCE instance);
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

    // The media keys' verbs. Play connects as a click on the quality last chosen would (128 kbps
    // before any click); Stop frees the stream, the status line reads "not playing" and the
    // title line is cleared.
    void Play();
    void Stop();

    // From here on, reports are dropped and their senders go on at once; then the engine is
    // released while the window's thread keeps answering the messages sent to it. Safe to call
    // more than once.
    void Close();

  private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK GroupBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR form);
    static LRESULT CALLBACK LinkProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR form);
    LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);

    void CreateControls();
    HWND Control(const wchar_t *kind, const wchar_t *text, DWORD style, HWND parent, int left,
                 int top, int width, int height, int id, HFONT font);
    void Button1Click(HWND Sender);
    void Connect(int tag);
    void LinkLabel1Click();
    void WndProc(int code, std::intptr_t value);
    void SetLine(HWND label, const std::wstring &text);
    void PaintLogo(HDC dc);

    HINSTANCE instance_;
    HWND Form1 = nullptr;
    HWND Label1 = nullptr;
    HWND Label4 = nullptr;
    HWND GroupBox1 = nullptr;
    HWND Button1 = nullptr;
    HWND Button2 = nullptr;
    HWND GroupBox2 = nullptr;
    HWND Label10 = nullptr;
    HWND LinkLabel1 = nullptr;
    HFONT defaultFont_ = nullptr;
    HFONT lineFont_ = nullptr;
    HBRUSH cream_ = nullptr;
    HBITMAP logo_ = nullptr;
    DWORD thread_ = 0;

    bool created_ = false;
    bool closed_ = false;
    int lastTag_ = 1;
    bool active_ = false;
    // After a stop, until the next connection: reports still on their way belong to the stream
    // that was stopped.
    bool stopped_ = false;
    // Read by senders on other threads before they send.
    std::atomic<bool> closing_{false};
};

// Opens Url in the system's browser; a failure shows nothing.
void ShellOpen(const std::wstring &Url, const std::wstring &Params);
