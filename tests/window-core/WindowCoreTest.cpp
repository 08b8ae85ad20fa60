// The window's core, as both platforms' windows use it: what each report, click and media verb
// shows, the rules for texts and colours, and the layout's scaling.
#include "Colour.h"
#include "Faces.h"
#include "Info.h"
#include "Layout.h"
#include "PaintAfterReports.h"
#include "StationText.h"
#include "WindowState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Notes each start with its address and counts the stops, but plays nothing, so the state learns
// of playing or failing only from the tests' own reports. The lambdas of Calls() hold `this`, so a
// Recorder has to outlive the WindowState that uses them and must not move.
struct Recorder {
    std::vector<std::string> started;
    int stops = 0;

    form::PlaybackCalls Calls() {
        form::PlaybackCalls calls;
        calls.FormCreate = [](playback::WindowPort *) { return true; };
        calls.StartWorker = [this](const char *url) { started.emplace_back(url); };
        calls.StopStream = [this] { ++stops; };
        return calls;
    }
};

// Reports carry a text as a pointer inside the integer value. The text has to live until Report()
// returns, as the literals here do.
std::intptr_t Address(const char *text) {
    return reinterpret_cast<std::intptr_t>(text);
}

// What one report is expected to show. An empty optional means that the report leaves that text
// alone, an empty string that it clears it.
struct ReportCase {
    const char *name;
    int code;
    std::intptr_t value;
    std::optional<std::string> status;
    std::optional<std::string> title;
    std::optional<std::string> tooltip;
    std::optional<std::string> failureBox;
};

TEST(WindowStateTest, EachReportShowsItsText) {
    // The value is a number or a text's address, depending on the code. Numbers are shown as they
    // come, -7 included, and the byte E9 of the station name comes out as the UTF-8 pair C3 A9.
    const ReportCase cases[] = {
        {"connecting", INFO_CONNECTING, 0, "sangana konek ...", {}, {}, {}},
        {"buffering 0", INFO_BUFFERING, 0, "buffering ... 0%", {}, {}, {}},
        {"buffering 42", INFO_BUFFERING, 42, "buffering ... 42%", {}, {}, {}},
        {"buffering negative", INFO_BUFFERING, -7, "buffering ... -7%", {}, {}, {}},
        {"failed",
         INFO_FAILED,
         40,
         "not playing",
         {},
         {},
         "Can't play the stream\r\n(error code: 40)"},
        {"failed, other error",
         INFO_FAILED,
         -1,
         "not playing",
         {},
         {},
         "Can't play the stream\r\n(error code: -1)"},
        {"station name, untrimmed",
         INFO_STATION_NAME,
         Address(" Rock & Roll Caf\xE9"),
         " Rock & Roll Caf\xC3\xA9",
         {},
         {},
         {}},
        {"bitrate", INFO_BITRATE, Address("bitrate: 128"), {}, {}, "bitrate: 128", {}},
        {"title", INFO_TITLE, Address("Artist - Song"), {}, "Artist - Song", {}, {}},
        {"empty title clears", INFO_TITLE, Address(""), {}, "", {}, {}},
        {"code 5", 5, 1, {}, {}, {}, {}},
        {"code 1000", 1000, 1, {}, {}, {}, {}},
    };
    for (const ReportCase &c : cases) {
        // A new state for each case, so that nothing left by one report reaches the next.
        Recorder recorder;
        form::WindowState state(recorder.Calls());
        const form::Shown shown = state.Report(c.code, c.value);
        EXPECT_EQ(shown.status, c.status) << c.name;
        EXPECT_EQ(shown.title, c.title) << c.name;
        EXPECT_EQ(shown.tooltip, c.tooltip) << c.name;
        EXPECT_EQ(shown.failureBox, c.failureBox) << c.name;
    }
}

// One state goes through the whole sequence, so each step rests on those before it: the address of
// the last PlayPause() comes from Click(0) near the top.
TEST(WindowStateTest, ClicksAndMediaVerbs) {
    Recorder recorder;
    form::WindowState state(recorder.Calls());
    // Play before any click: 128 kbps.
    state.Play();
    EXPECT_EQ(recorder.started, std::vector<std::string>{playback::urls[1]});
    state.Click(0);
    state.Play();
    // Only the newest address is compared, so this holds whether Click(), Play() or both made a
    // start.
    EXPECT_EQ(recorder.started.back(), playback::urls[0]);
    EXPECT_TRUE(state.Active());

    state.Report(INFO_TITLE, Address("Artist - Song"));
    EXPECT_TRUE(state.Report(INFO_PLAYING, 0).playingChanged);
    EXPECT_TRUE(state.Playing());
    // The flag tells of a change, not of the state: a second playing report changes nothing.
    EXPECT_FALSE(state.Report(INFO_PLAYING, 0).playingChanged);

    // Play/Pause while a connection is wanted stops it.
    const form::Shown stopped = state.PlayPause();
    // Exactly one in all, so going from one address to the other above called no stop.
    EXPECT_EQ(recorder.stops, 1);
    EXPECT_EQ(stopped.status, "not playing");
    // An empty text, not an empty optional: the title on show has to be cleared.
    EXPECT_EQ(stopped.title, "");
    EXPECT_TRUE(stopped.playingChanged);
    EXPECT_FALSE(state.Active());
    EXPECT_FALSE(state.Playing());
    EXPECT_EQ(state.Title(), "");
    // A report of the stopped stream still on its way shows nothing.
    EXPECT_FALSE(state.Report(INFO_TITLE, Address("Late")).title);

    // And again: the quality last chosen, whose reports show.
    state.PlayPause();
    EXPECT_EQ(recorder.started.back(), playback::urls[0]);
    EXPECT_EQ(state.Report(INFO_CONNECTING, 0).status, "sangana konek ...");
}

enum class Before { Idle, Connecting, Playing, Unheard, Failed };

// Brings a fresh state to `before` by the reports the window would have had.
void BringTo(form::WindowState &state, Before before) {
    if (before == Before::Idle)
        return;
    state.Click(1);
    state.Report(INFO_CONNECTING, 0);
    if (before == Before::Failed)
        state.Report(INFO_FAILED, 2);
    if (before == Before::Playing || before == Before::Unheard)
        state.Report(INFO_PLAYING, 0);
    if (before == Before::Unheard)
        state.Report(INFO_UNHEARD, 0);
}

// Play while a connection is under way or playing does nothing, Stop and Pause stop, Play/Pause
// toggles; with the system's media controls attached, the copy of a key sent to the window is
// left to the system.
TEST(WindowStateTest, EachMediaVerbIsOneAction) {
    using form::MediaSource;
    using form::MediaVerb;
    enum class Action { None, Connects, Stops, LeftToTheSystem };
    const struct {
        const char *name;
        bool attached;
        MediaSource source;
        Before before;
        MediaVerb verb;
        Action action;
    } cases[] = {
        {"play, idle", true, MediaSource::SystemControls, Before::Idle, MediaVerb::Play,
         Action::Connects},
        {"play, failed", true, MediaSource::SystemControls, Before::Failed, MediaVerb::Play,
         Action::Connects},
        {"play, connecting", true, MediaSource::SystemControls, Before::Connecting, MediaVerb::Play,
         Action::None},
        {"play, playing", true, MediaSource::SystemControls, Before::Playing, MediaVerb::Play,
         Action::None},
        {"play, unheard", true, MediaSource::SystemControls, Before::Unheard, MediaVerb::Play,
         Action::None},
        {"play/pause, idle", true, MediaSource::SystemControls, Before::Idle, MediaVerb::PlayPause,
         Action::Connects},
        {"play/pause, connecting", true, MediaSource::SystemControls, Before::Connecting,
         MediaVerb::PlayPause, Action::Stops},
        {"play/pause, playing", true, MediaSource::SystemControls, Before::Playing,
         MediaVerb::PlayPause, Action::Stops},
        {"pause, playing", true, MediaSource::SystemControls, Before::Playing, MediaVerb::Pause,
         Action::Stops},
        {"stop, unheard", true, MediaSource::SystemControls, Before::Unheard, MediaVerb::Stop,
         Action::Stops},
        {"stop, idle", true, MediaSource::SystemControls, Before::Idle, MediaVerb::Stop,
         Action::Stops},
        {"window key, controls attached, playing", true, MediaSource::WindowKey, Before::Playing,
         MediaVerb::PlayPause, Action::LeftToTheSystem},
        {"window key, controls attached, idle", true, MediaSource::WindowKey, Before::Idle,
         MediaVerb::Play, Action::LeftToTheSystem},
        {"window key, no controls, playing", false, MediaSource::WindowKey, Before::Playing,
         MediaVerb::PlayPause, Action::Stops},
        {"window key, no controls, idle", false, MediaSource::WindowKey, Before::Idle,
         MediaVerb::Play, Action::Connects},
        {"window key, no controls, playing, play", false, MediaSource::WindowKey, Before::Playing,
         MediaVerb::Play, Action::None},
    };
    for (const auto &c : cases) {
        Recorder recorder;
        form::WindowState state(recorder.Calls());
        state.SetSystemControls(c.attached);
        BringTo(state, c.before);
        const std::size_t started = recorder.started.size();
        const std::optional<form::Shown> shown = state.Media(c.verb, c.source);
        const bool connects = recorder.started.size() > started;
        const bool stops = recorder.stops > 0;
        const Action action = !shown     ? Action::LeftToTheSystem
                              : stops    ? Action::Stops
                              : connects ? Action::Connects
                                         : Action::None;
        EXPECT_EQ(action, c.action) << c.name;
        EXPECT_FALSE(connects && stops) << c.name;
        if (action == Action::Stops) {
            EXPECT_EQ(shown->status, "not playing") << c.name;
            EXPECT_FALSE(state.Active()) << c.name;
        }
    }
}

// One press of Play/Pause while playing, as Windows delivers it with its media controls
// attached: their Pause, then the window's own key message. The station stays stopped.
TEST(WindowStateTest, AKeyThatArrivesTwiceStopsOnce) {
    Recorder recorder;
    form::WindowState state(recorder.Calls());
    state.SetSystemControls(true);
    BringTo(state, Before::Playing);
    state.Media(form::MediaVerb::Pause, form::MediaSource::SystemControls);
    state.Media(form::MediaVerb::PlayPause, form::MediaSource::WindowKey);
    EXPECT_EQ(recorder.stops, 1);
    EXPECT_EQ(recorder.started.size(), 1u);
    EXPECT_FALSE(state.Active());
}

TEST(WindowStateTest, TheMediaControlsStatus) {
    using form::PlaybackStatus;
    const struct {
        Before before;
        PlaybackStatus status;
    } cases[] = {
        {Before::Idle, PlaybackStatus::Stopped},    {Before::Connecting, PlaybackStatus::Changing},
        {Before::Playing, PlaybackStatus::Playing}, {Before::Unheard, PlaybackStatus::Stopped},
        {Before::Failed, PlaybackStatus::Stopped},
    };
    for (const auto &c : cases) {
        Recorder recorder;
        form::WindowState state(recorder.Calls());
        BringTo(state, c.before);
        EXPECT_EQ(state.Status(), c.status) << static_cast<int>(c.before);
    }
    // Buffering is a connection under way; a stop ends it.
    Recorder recorder;
    form::WindowState state(recorder.Calls());
    BringTo(state, Before::Connecting);
    state.Report(INFO_BUFFERING, 40);
    EXPECT_EQ(state.Status(), PlaybackStatus::Changing);
    state.Stop();
    EXPECT_EQ(state.Status(), PlaybackStatus::Stopped);
}

// No sound server or device for a second: neither the status line nor the media controls say
// that the station plays, until it is heard again.
TEST(WindowStateTest, UnheardIsNotPlayingUntilHeardAgain) {
    Recorder recorder;
    form::WindowState state(recorder.Calls());
    state.Click(1);
    state.Report(INFO_STATION_NAME, Address("Jazz"));
    state.Report(INFO_PLAYING, 0);
    const form::Shown unheard = state.Report(INFO_UNHEARD, 0);
    EXPECT_EQ(unheard.status, "not playing");
    EXPECT_TRUE(unheard.playingChanged);
    EXPECT_FALSE(state.Playing());
    EXPECT_TRUE(state.Active());
    // Titles go on meanwhile.
    EXPECT_EQ(state.Report(INFO_TITLE, Address("Next")).title, "Next");
    const form::Shown heard = state.Report(INFO_PLAYING, 0);
    EXPECT_EQ(heard.status, "Jazz");
    EXPECT_TRUE(heard.playingChanged);
    EXPECT_TRUE(state.Playing());
    // Sound that starts afresh shows no old status.
    EXPECT_FALSE(state.Report(INFO_PLAYING, 0).status);

    // Before the sound starts, and once a new connection is under way, nothing is unheard.
    state.Report(INFO_CONNECTING, 0);
    EXPECT_FALSE(state.Report(INFO_UNHEARD, 0).status);
    state.Report(INFO_BUFFERING, 100);
    EXPECT_FALSE(state.Report(INFO_PLAYING, 0).status);
}

TEST(WindowStateTest, FailureEndsTheConnectionAndANewOneEndsPlaying) {
    Recorder recorder;
    form::WindowState state(recorder.Calls());
    state.Click(1);
    state.Report(INFO_PLAYING, 0);
    // Connecting while playing, with no stop between, has to count as the end of playing.
    EXPECT_TRUE(state.Report(INFO_CONNECTING, 0).playingChanged);
    EXPECT_FALSE(state.Playing());
    state.Report(INFO_FAILED, 2);
    EXPECT_FALSE(state.Active());
    // No name has been reported so far, so this is what the state gives without one.
    EXPECT_EQ(state.StationName(), "Dizod Evod Erizud");
    // The name is taken although the failure has left the state inactive.
    state.Report(INFO_STATION_NAME, Address("Jazz"));
    EXPECT_EQ(state.StationName(), "Jazz");
}

TEST(StationTextTest, Utf8FirstElseTheCodePage) {
    // A text that is valid UTF-8 throughout stays as it is; otherwise each byte is read as one
    // character of the code page. In the last case the lone E9 fails, so C3 and A9, one letter by
    // themselves, become two characters.
    const struct {
        const char *bytes;
        const char *utf8;
        // Taken as Windows-1252: on Windows only where that is the system's code page.
        bool codePage;
    } cases[] = {
        {"Dizod Evod Erizud", "Dizod Evod Erizud", false},
        {"", "", false},
        {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
         false},
        {"Caf\xE9", "Caf\xC3\xA9", true},
        {"\x80\x85\x8A\x93x\x94\x96\x99\x9F",
         "\xE2\x82\xAC\xE2\x80\xA6\xC5\xA0\xE2\x80\x9Cx\xE2\x80\x9D\xE2\x80\x93\xE2\x84\xA2\xC5"
         "\xB8",
         true},
        {"\xA0\xC0\xFF", "\xC2\xA0\xC3\x80\xC3\xBF", true},
        {"\xE2\x82", "\xC3\xA2\xE2\x80\x9A", true},                             // truncated
        {"\xC0\xAF", "\xC3\x80\xC2\xAF", true},                                 // overlong
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC", true},                 // a surrogate
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC", true}, // past U+10FFFF
        // One bad byte makes the whole text the code page's, the valid sequence included.
        {"\xC3\xA9 \xE9", "\xC3\x83\xC2\xA9 \xC3\xA9", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(form::IsUtf8(c.bytes), !c.codePage) << c.bytes;
#ifdef _WIN32
        if (c.codePage && GetACP() != 1252)
            continue;
#endif
        EXPECT_EQ(form::StationText(c.bytes), c.utf8) << c.bytes;
    }
    // The five bytes Windows-1252 leaves undefined keep their code points.
    EXPECT_EQ(form::FromWindows1252("\x81\x8D\x8F\x90\x9D"),
              "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
}

TEST(ColourTest, ReadableOnTheCream) {
    const struct {
        form::Rgb wanted;
        bool kept;
    } cases[] = {
        {{0, 0, 0}, true},        // the usual window text
        {{0, 102, 204}, true},    // the usual link blue
        {{255, 255, 255}, false}, // a high-contrast scheme's white text
        {{255, 255, 0}, false},   // its yellow
        {{0, 255, 255}, false},   // its cyan links
    };
    for (const auto &c : cases) {
        const form::Rgb shown = form::ReadableOn(form::Cream, c.wanted);
        // A colour that already reaches 4.5 against the cream stays as it was; one that does not
        // is replaced, and the replacement has to reach 6.9.
        EXPECT_GE(form::ContrastRatio(form::Cream, shown), c.kept ? 4.5 : 6.9);
        EXPECT_EQ(shown == c.wanted, c.kept);
        // The same hue: the channels keep their order.
        EXPECT_EQ(shown.red >= shown.green, c.wanted.red >= c.wanted.green);
        EXPECT_EQ(shown.green >= shown.blue, c.wanted.green >= c.wanted.blue);
    }
    // The largest ratio there is, white against black: (1 + 0.05) / (0 + 0.05).
    EXPECT_NEAR(form::ContrastRatio({0, 0, 0}, {255, 255, 255}), 21, 1e-9);
}

TEST(ColourTest, TheStatusLineReadsOverTheLogoToo) {
    // A logo that is dark grey everywhere: black text stays, white text becomes black enough.
    const auto grey = [](int, int) { return form::Rgb{90, 90, 90}; };
    EXPECT_EQ(form::StatusColour({0, 0, 0}, grey), (form::Rgb{0, 0, 0}));
    const form::Rgb fromWhite = form::StatusColour({255, 255, 255}, grey);
    EXPECT_GE(form::ContrastRatio(fromWhite, {90, 90, 90}), 1.0);
    // The logo does not stand in for the cream: the changed colour has to read on the plain
    // background as well.
    EXPECT_GE(form::ContrastRatio(fromWhite, form::Cream), 4.5);
}

// The bitmap face only where it is drawn as it is: unscaled, and by the system itself.
TEST(FacesTest, TheWindowFaceIsTheBitmapOneOnlyWhereItIsDrawnAsItIs) {
    const struct {
        bool scaled;
        bool drawn;
        std::string_view family;
    } cases[] = {
        {false, true, "MS Sans Serif"},
        {true, true, "Tahoma"},
        {false, false, "Tahoma"},
        {true, false, "Tahoma"},
    };
    for (const auto &c : cases) {
        const form::Font font = form::WindowFont(c.scaled, c.drawn);
        EXPECT_EQ(font.family, c.family) << c.scaled << c.drawn;
        EXPECT_EQ(font.pixels, 11) << c.scaled << c.drawn;
        EXPECT_FALSE(font.bold) << c.scaled << c.drawn;
    }
}

// One timer a burst; what is asked to be painted during it is painted once, at its end, and
// nothing outside a burst is held.
TEST(PaintAfterReportsTest, APaintAskedForDuringABurstIsMadeOnceAfterIt) {
    form::PaintAfterReports paint;
    EXPECT_FALSE(paint.Hold());
    EXPECT_TRUE(paint.Report());
    EXPECT_FALSE(paint.Report());
    EXPECT_TRUE(paint.Hold());
    EXPECT_TRUE(paint.Hold());
    EXPECT_TRUE(paint.BurstOver());
    EXPECT_FALSE(paint.Hold());
    // A burst in which nothing changed paints nothing.
    EXPECT_TRUE(paint.Report());
    EXPECT_FALSE(paint.BurstOver());
}

TEST(LayoutTest, ScaledFromOneTable) {
    using form::Id;
    EXPECT_EQ(form::InClientArea(Id::Button2), (form::Rect{152, 27, 57, 25}));
    EXPECT_EQ(form::InClientArea(Id::Label10), (form::Rect{11, 109, 488, 80}));
    EXPECT_EQ(form::TitleWrapWidth(), 411);
    // Each number is scaled by dpi / 96 on its own and rounded to the nearest pixel, halves
    // upwards: at 144 dpi 339 becomes 508.5 and so 509, and at 120 dpi 3 becomes 3.75 and so 4. At
    // 96 dpi nothing changes.
    const struct {
        int dpi;
        form::Rect rect;
        form::Rect scaled;
    } cases[] = {
        {96, {298, 30, 339, 39}, {298, 30, 339, 39}}, {144, {298, 30, 339, 39}, {447, 45, 509, 59}},
        {144, {0, 0, 665, 261}, {0, 0, 998, 392}},    {192, {34, 19, 63, 25}, {68, 38, 126, 50}},
        {120, {3, 3, 659, 255}, {4, 4, 824, 319}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(form::Scaled(c.rect, c.dpi), c.scaled) << c.dpi;
}

} // namespace
