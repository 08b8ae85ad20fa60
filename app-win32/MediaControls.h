#pragma once

#include <windows.h>

#include <memory>
#include <string>

// Posted to the window when the listener presses a button of the system's media controls (the
// media overlay, or a media key routed to this player); wParam is a MediaButton.
constexpr UINT WM_MEDIA_BUTTON = WM_APP + 2;
enum class MediaButton : WPARAM { Play, Pause, Stop };

// The system's media transport controls for one window: the media overlay shows the station and
// the title, and the media keys reach this player when the listener used it last.
//
// Attach, Show and the destructor belong to the window's thread, which has called
// CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) before Attach and calls CoUninitialize only
// after the destructor.
class TMediaControls {
  public:
    TMediaControls();
    ~TMediaControls(); // unregisters the button handler and releases everything
    TMediaControls(const TMediaControls &) = delete;
    TMediaControls &operator=(const TMediaControls &) = delete;

    // Once per window. False where the system has none (before Windows 8.1, Wine); the player
    // works without them, and Show then does nothing.
    bool Attach(HWND window);
    // What the overlay shows: playing or stopped, the station's name as artist, the title (the
    // station's name while there is no title).
    void Show(bool playing, const std::wstring &station, const std::wstring &title);

  private:
    struct TSession;
    std::unique_ptr<TSession> session_;
};
