#pragma once

#include "EngineLifetime.h"
#include "Preconnect.h"
#include "Volume.h"
#include "WindowPort.h"
#include "Worker.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace form {

// What the window asks of the playback layer; tests put recorders in its place.
struct PlaybackCalls {
    std::function<bool(playback::WindowPort *)> FormCreate = playback::FormCreate;
    std::function<void()> FormDestroy = playback::FormDestroy;
    std::function<void(const char *)> StartWorker = playback::StartWorker;
    std::function<void()> StopStream = playback::StopStream;
    std::function<void(const char *)> Preconnect = playback::Preconnect;
    std::function<void()> DropPreconnects = playback::DropPreconnects;
    std::function<float()> Volume = playback::Volume;
    std::function<void(float)> SetVolume = playback::SetVolume;
};

// What the window is to show after a report, a click or a media verb: each text that is set goes
// on its line, in UTF-8.
struct Shown {
    std::optional<std::string> status;  // Label4
    std::optional<std::string> title;   // Label10
    std::optional<std::string> tooltip; // Label4's tooltip
    // The failure box's text, shown once the lines are.
    std::optional<std::string> failureBox;
    // For the desktop's media controls.
    bool playingChanged = false;
    bool nowPlayingChanged = false;
};

enum class MediaVerb { Play, Pause, PlayPause, Stop };
// The system's media controls (Windows' media overlay and the keys it routes, MPRIS on Linux), or
// a media key sent to the window itself (Windows' WM_APPCOMMAND).
enum class MediaSource { SystemControls, WindowKey };
// What the system's media controls show: a connection under way (connecting, buffering), sound
// playing, or neither (stopped, failed, or playing where no sound can be made).
enum class PlaybackStatus { Stopped, Changing, Playing };

inline constexpr char ConnectingText[] = "sangana konek ...";
inline constexpr char NotPlayingText[] = "not playing";
std::string BufferingText(int percent);
std::string FailureText(int error);

// The window's state, both platforms' alike: the quality last chosen, whether a connection is
// wanted and whether sound plays, and what each report, click and media verb makes of them.
// Lives on the window's thread.
class WindowState {
  public:
    explicit WindowState(PlaybackCalls calls = {});

    bool Create(playback::WindowPort *window) { return calls_.FormCreate(window); }
    // Ends the worker and releases the engine, however Create went. It waits for the worker and
    // the engine's callbacks, which may be sending to the window: it may run on another thread
    // while the window's thread answers them, since it touches nothing of the state.
    void Destroy() const { calls_.FormDestroy(); }

    // A quality button (its tag indexes the station's addresses).
    void Click(int tag);
    // The media verbs. Play connects as a click on the quality last chosen would (128 kbps before
    // any click), and does nothing while a connection is wanted; Stop (and Pause: a live station
    // has nothing to resume) frees the stream, the status line reads "not playing", the title
    // line is cleared; Play/Pause is Stop while a connection is wanted, else Play.
    void Play();
    Shown Stop();
    Shown PlayPause();
    // A media verb as it arrives. Where the system's media controls are attached, a media key
    // reaches the player through them and once more as a key message to the window: that copy
    // is left to the system (nullopt), so that one press is one action.
    std::optional<Shown> Media(MediaVerb verb, MediaSource source);
    void SetSystemControls(bool attached) { systemControls_ = attached; }

    Shown Report(int code, std::intptr_t value);

    // The listener shows the intent to play a quality: the pointer over its button, the button
    // taking the focus, or the window activated with the focus on it. Its connections are opened
    // ahead of the click.
    void Intent(int tag);
    // The window is minimised: nothing is about to be clicked, and those connections are closed.
    void Minimised();

    // The volume of what the player plays, 0 to 1, for this run only.
    float Volume() const { return calls_.Volume(); }
    void SetVolume(float volume) { calls_.SetVolume(volume); }

    // From a click or Play until the stream fails or is stopped.
    bool Active() const { return active_; }
    // Once sound has started, until the stream fails, is stopped or is replaced, or while no
    // sound can be made.
    bool Playing() const { return playing_; }
    PlaybackStatus Status() const;
    // The station's name as last reported (the station's own until then), and the title line.
    const std::string &StationName() const { return stationName_; }
    const std::string &Title() const { return title_; }

  private:
    void SetPlaying(Shown &shown, bool playing);

    PlaybackCalls calls_;
    int lastTag_ = 1;
    bool active_ = false;
    bool playing_ = false;
    // After a stop, until the next connection: reports still on their way belong to the stream
    // that was stopped.
    bool stopped_ = false;
    // The stream plays but no sound can be made: the status line says "not playing" until it
    // can, then shows again what it showed before.
    bool unheard_ = false;
    bool systemControls_ = false;
    std::string status_;
    std::string statusBeforeUnheard_;
    std::string stationName_;
    std::string title_;
};

} // namespace form
