#pragma once

#include "WindowState.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

// Posted to the window when the listener presses a button of the system's media controls (the
// media overlay, or a media key routed to this player); wParam is the form::MediaVerb.
constexpr UINT WM_MEDIA_BUTTON = WM_APP + 2;

// The media verb of a WM_APPCOMMAND's lParam, if it carries one.
std::optional<form::MediaVerb> MediaKey(LPARAM appCommand);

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
    // works without them, and Show then does nothing. The overlay's picture is the logo among the
    // window's module's resources (`logo`, a PNG), where the system takes it.
    bool Attach(HWND window, const wchar_t *logo);
    // What the overlay shows: a connection under way, playing or stopped, the station's name as
    // artist, the title (the station's name while there is no title).
    void Show(form::PlaybackStatus status, const std::wstring &station, const std::wstring &title);

  private:
    struct TSession;
    std::unique_ptr<TSession> session_;
};
