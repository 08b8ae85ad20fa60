/*
 * Holds the playback state and turns clicks, media verbs and reports into texts and flags for the
 * window to show. Click starts the worker, and the connection's progress comes back through
 * Report. Stop shuts reports out until the next Click lets them in again.
 */
#include "WindowState.h"

#include "Identity.h"
#include "Info.h"
#include "StationText.h"

#include <utility>

namespace form {

std::string BufferingText(int percent) {
    return "buffering ... " + std::to_string(percent) + "%";
}

std::string FailureText(int error) {
    return playback::ErrorText("Can't play the stream", error);
}

WindowState::WindowState(PlaybackCalls calls)
    : calls_(std::move(calls)), stationName_(identity::StationName) {}

// tag must be a valid index into playback::urls, such as the 0 and 1 of the quality buttons. It is
// remembered so that Play can repeat the choice.
void WindowState::Click(int tag) {
    lastTag_ = tag;
    stopped_ = false;
    active_ = true;
    calls_.StartWorker(playback::urls[tag]);
}

void WindowState::Intent(int tag) {
    calls_.Preconnect(playback::urls[tag]);
}

void WindowState::Minimised() {
    calls_.DropPreconnects();
}

void WindowState::Play() {
    if (!active_)
        Click(lastTag_);
}

Shown WindowState::Stop() {
    calls_.StopStream();
    stopped_ = true;
    active_ = false;
    // The title is set to an empty string rather than left unset, since only a set text reaches
    // its line. SetPlaying below replaces the false given here for playingChanged.
    Shown shown{NotPlayingText, "", {}, {}, false, true};
    status_ = NotPlayingText;
    unheard_ = false;
    title_.clear();
    SetPlaying(shown, false);
    return shown;
}

Shown WindowState::PlayPause() {
    if (active_)
        return Stop();
    Play();
    return {};
}

std::optional<Shown> WindowState::Media(MediaVerb verb, MediaSource source) {
    if (source == MediaSource::WindowKey && systemControls_)
        return std::nullopt;
    switch (verb) {
    case MediaVerb::Play:
        Play();
        return Shown{};
    case MediaVerb::PlayPause:
        return PlayPause();
    case MediaVerb::Pause:
    case MediaVerb::Stop:
        break;
    }
    return Stop();
}

PlaybackStatus WindowState::Status() const {
    if (playing_)
        return PlaybackStatus::Playing;
    // An unheard stream is active but not playing; without the second test it would show as
    // Changing.
    return active_ && !unheard_ ? PlaybackStatus::Changing : PlaybackStatus::Stopped;
}

void WindowState::SetPlaying(Shown &shown, bool playing) {
    // Compared before the assignment, so a repeated report of the same state announces no change.
    shown.playingChanged = playing_ != playing;
    playing_ = playing;
}

Shown WindowState::Report(int code, std::intptr_t value) {
    Shown shown;
    if (stopped_)
        return shown;
    // Called only in the cases whose value is a pointer to text; for a percentage or an error code
    // the cast would yield a meaningless address.
    const auto text = [value] { return StationText(reinterpret_cast<const char *>(value)); };
    switch (code) {
    case INFO_CONNECTING:
        // The stream that played has been freed.
        SetPlaying(shown, false);
        unheard_ = false;
        shown.status = ConnectingText;
        break;
    case INFO_FAILED:
        // Lets a later Play connect again, as it does nothing while active_ is set.
        active_ = false;
        SetPlaying(shown, false);
        unheard_ = false;
        shown.status = NotPlayingText;
        shown.failureBox = FailureText(static_cast<int>(value));
        break;
    case INFO_BUFFERING:
        shown.status = BufferingText(static_cast<int>(value));
        break;
    case INFO_STATION_NAME:
        stationName_ = text();
        shown.status = stationName_;
        shown.nowPlayingChanged = true;
        break;
    case INFO_BITRATE:
        shown.tooltip = text();
        break;
    case INFO_TITLE:
        title_ = text();
        shown.title = title_;
        shown.nowPlayingChanged = true;
        break;
    case INFO_PLAYING:
        SetPlaying(shown, true);
        if (unheard_) {
            unheard_ = false;
            shown.status = statusBeforeUnheard_;
        }
        break;
    case INFO_UNHEARD:
        // Only a playing stream can become unheard. A second such report in a row is ignored;
        // otherwise it would save "not playing" as the status to restore.
        if (playing_) {
            unheard_ = true;
            statusBeforeUnheard_ = status_;
            SetPlaying(shown, false);
            shown.status = NotPlayingText;
        }
        break;
    default:
        break;
    }
    // Remembered so that INFO_UNHEARD can save the line's text for the return of sound.
    if (shown.status)
        status_ = *shown.status;
    return shown;
}

} // namespace form
