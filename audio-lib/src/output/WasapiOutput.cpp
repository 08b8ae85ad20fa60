// The default device on Windows: WASAPI in shared mode, 16-bit stereo at the engine's rate, which
// the audio engine converts to its mix format (AUTOCONVERTPCM).
#include "Output.h"

#include "Bass.h"
#include "DefaultDeviceFollower.h"
#include "HandOffLock.h"
#include "LastError.h"
#include "Lock.h"
#include "ProgramLook.h"
#include "WasapiNotifications.h"

#include <audioclient.h>
#include <audiopolicy.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace bass {
namespace {

template <typename T> struct Releaser {
    void operator()(T *object) const { object->Release(); }
};
template <typename T> using ComPtr = std::unique_ptr<T, Releaser<T>>;

// The address of a COM out-parameter, its old object released first; the pointer is filled in
// at the end of the statement that made it.
template <typename T> class Out {
  public:
    explicit Out(ComPtr<T> &target) : target_(target) { target.reset(); }
    ~Out() { target_.reset(raw_); }
    Out(const Out &) = delete;
    Out &operator=(const Out &) = delete;
    operator void **() { return reinterpret_cast<void **>(&raw_); }
    operator T **() { return &raw_; }

  private:
    ComPtr<T> &target_;
    T *raw_ = nullptr;
};

using Clock = DefaultDeviceFollower::Clock;

constexpr REFERENCE_TIME hundredNanosPerSecond = 10'000'000;
// The device's thread answers an open within milliseconds; the bound guards against a driver
// that never returns.
constexpr auto openBound = std::chrono::seconds(5);
// With nothing playing the thread waits for a wish, which wakes it; the bound only guards against
// a fault.
constexpr auto idleBound = std::chrono::minutes(1);
// A shared-mode device starts within milliseconds; a play that waits longer fails.
constexpr auto startBound = std::chrono::seconds(2);
// While a stream plays and no device answers, the thread takes the mix this often.
constexpr auto drainPeriod = std::chrono::milliseconds(250);

// One thread owns every COM object: it opens the device when a stream is on its way, feeds it
// while one plays and closes it when none is left, so the caller's thread (the window's, in a
// single-threaded apartment of its own) never waits for the device's objects. The engine asks
// through setUse, which records the wish and wakes the thread; a play waits, within a bound, to
// hear whether the device has started.
//
// The thread follows the default render device (DefaultDeviceFollower decides when): the
// enumerator's IMMNotificationClient tells it of a new default; the session's IAudioSessionEvents,
// or any call that fails, of a device that has gone. This was chosen over the activation of the
// default render interface through ActivateAudioInterfaceAsync, which moves the stream by itself
// on Windows 10 1607 and later: that call completes on a thread of the system's, through a
// handler that must be an agile object, where this thread opens its devices itself and at once;
// a device or an audio service that goes away must be handled all the same; and Wine 8, which has
// the call, resolves that interface once, to the default of the moment, and never moves the
// stream, while it does tell its notification clients when its default output changes.
//
// While a stream plays and no device answers (the audio service gone, no endpoint left), the
// thread takes the mix in real time and drops it, as the no-sound device does: the download and
// the decoder go on, titles keep coming, and a device that comes back plays the stream at live
// rather than what the socket held meanwhile.
//
// While playing, the device holds outputStartFrames at first and outputBufferFrames once it has
// started and the streams hold enough ready. The thread tops the device up once half of what it
// holds has played, sleeping on its own timer in between rather than on the device's event,
// which would come every period (about 10 ms): playing costs a few wake-ups a second. The thread
// waits on a HandOffCondition, not an event: under Wine a wait on an event is a call to the Wine
// server, a wake-up more. A round makes one wait, and the caller is told only of a wish not yet
// answered.
class WasapiOutput final : public Output, private FollowedDevice {
  public:
    WasapiOutput(Mixer &mixer, int rate)
        : mixer_(mixer), rate_(rate), scratch_(Mixer::maxPeriodFrames * 2) {}

    ~WasapiOutput() override {
        {
            Lock lock(mutex_);
            stop_ = true;
        }
        changed_.notify_one();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    WasapiOutput(const WasapiOutput &) = delete;
    WasapiOutput &operator=(const WasapiOutput &) = delete;

    // Starts the device's thread and waits until it has found the default device. A thread that
    // has not found it within the bound is left to end by itself, and then to free the output:
    // `abandoned` says that the caller must not.
    int open(bool &abandoned) {
        abandoned = false;
        // Shared: a thread that answers after the bound still finds it.
        auto opened = std::make_shared<std::promise<int>>();
        std::future<int> result = opened->get_future();
        thread_ = std::thread([this, opened] {
            run(*opened);
            Lock lock(mutex_);
            ended_ = true;
            if (abandoned_) {
                lock.unlock();
                delete this;
            }
        });
        if (result.wait_for(openBound) == std::future_status::ready) {
            return result.get();
        }
        // Told under the lock: once it is let go, the thread may free the output at any moment.
        Lock lock(mutex_);
        stop_ = true;
        changed_.notify_one();
        if (!ended_) {
            abandoned_ = true;
            abandoned = true;
            thread_.detach();
        }
        return BASS_ERROR_DRIVER;
    }

    // What the device held at the last top-up, less what it has played since.
    std::chrono::nanoseconds delay() override {
        Lock lock(heardMutex_);
        return std::max(
            std::chrono::nanoseconds(0),
            std::chrono::duration_cast<std::chrono::nanoseconds>(heardUntil_ - Clock::now()));
    }

    int setUse(OutputUse use) override {
        Lock lock(mutex_);
        use_ = use;
        const std::uint64_t ask = ++asked_;
        changed_.notify_one();
        if (use != OutputUse::playing) {
            return BASS_OK;
        }
        if (!answered_.wait_for(lock, startBound,
                                [&]() REQUIRES(mutex_) { return answer_ >= ask || stop_; })) {
            return BASS_ERROR_DRIVER;
        }
        return startedOk_ ? BASS_OK : BASS_ERROR_DRIVER;
    }

  private:
    static constexpr std::size_t frameBytes = 2 * sizeof(std::int16_t);

    void run(std::promise<int> &opened) {
        markEngineThread("bass-wasapi");
        // The system's multimedia scheduling: the thread runs ahead of ordinary work, so that a
        // busy machine does not leave the device without audio. Without it (the service off), the
        // thread plays at its ordinary priority.
        DWORD taskIndex = 0;
        const HANDLE task = AvSetMmThreadCharacteristicsW(L"Audio", &taskIndex);
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const bool found = SUCCEEDED(com) && findDevice();
        opened.set_value(found ? BASS_OK : BASS_ERROR_DRIVER);
        if (found) {
            serve();
        }
        close();
        // Before the enumerator goes; it returns once no notification runs.
        if (notifications_) {
            enumerator_->UnregisterEndpointNotificationCallback(notifications_.get());
            notifications_.reset();
        }
        enumerator_.reset();
        if (SUCCEEDED(com)) {
            CoUninitialize();
        }
        if (task != nullptr) {
            AvRevertMmThreadCharacteristics(task);
        }
    }

    bool findDevice() {
        if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                    __uuidof(IMMDeviceEnumerator), Out(enumerator_)))) {
            return false;
        }
        // Without the notifications the output still plays, on the device it finds at each open.
        ComPtr<IMMNotificationClient> notifications(
            newDefaultDeviceNotifications(follower_, [this] { wake(); }));
        if (SUCCEEDED(enumerator_->RegisterEndpointNotificationCallback(notifications.get()))) {
            notifications_ = std::move(notifications);
        }
        return SUCCEEDED(enumerator_->GetDefaultAudioEndpoint(eRender, eMultimedia, Out(device_)));
    }

    // From the system's threads: news for the follower, which the thread acts on at once.
    void wake() {
        {
            Lock lock(mutex_);
            woken_ = true;
        }
        changed_.notify_one();
    }

    void serve() {
        std::uint64_t answered = 0;
        Lock lock(mutex_);
        while (!stop_) {
            const OutputUse use = use_;
            const std::uint64_t ask = asked_;
            woken_ = false;
            lock.unlock();
            const Clock::duration pause = follow(use);
            lock.lock();
            if (ask != answered) {
                answered = ask;
                answer_ = ask;
                startedOk_ = !playing_ || (client_ && started_);
                answered_.notify_all();
            }
            changed_.wait_for(lock, pause,
                              [&]() REQUIRES(mutex_) { return stop_ || asked_ != ask || woken_; });
        }
    }

    // Opens, starts, replaces or closes the device as the streams and the system need it, and
    // says how long the thread may sleep.
    Clock::duration follow(OutputUse use) {
        const Clock::time_point now = Clock::now();
        // A device that has played holds its last audio, which must not play on.
        if (use == OutputUse::expected && playing_) {
            closeClient();
        }
        playing_ = use == OutputUse::playing;
        bool open = follower_.keep(use != OutputUse::idle, *this, now);
        if (open && playing_ && !play()) {
            // Gone: the default device again at once.
            follower_.lost();
            open = follower_.keep(true, *this, now);
        }
        Clock::duration pause = idleBound;
        if (playing_ && open) {
            if (draining_) {
                draining_ = false;
                soundTaken(true);
            }
            pause = pace();
        } else if (playing_) {
            drain(now);
            pause = drainPeriod;
        } else {
            draining_ = false;
        }
        if (const auto due = follower_.nextDue()) {
            pause = std::clamp<Clock::duration>(*due - now, Clock::duration::zero(), pause);
        }
        return pause;
    }

    // FollowedDevice, for the follower.
    bool isOpen() const override { return client_ != nullptr; }

    bool openDefault() override {
        openClient();
        if (!client_ || (playing_ && !play())) {
            close();
            return false;
        }
        return true;
    }

    void close() override {
        closeClient();
        device_.reset();
    }

    // Tops the device up and starts it; false when it has gone.
    bool play() {
        if (!feed()) {
            return false;
        }
        if (!started_) {
            started_ = SUCCEEDED(client_->Start());
        }
        return started_;
    }

    void openClient() {
        if (!device_ &&
            FAILED(enumerator_->GetDefaultAudioEndpoint(eRender, eMultimedia, Out(device_)))) {
            return;
        }
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 2;
        format.nSamplesPerSec = static_cast<DWORD>(rate_);
        format.wBitsPerSample = 16;
        format.nBlockAlign = static_cast<WORD>(frameBytes);
        format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
        const REFERENCE_TIME duration =
            static_cast<REFERENCE_TIME>(outputBufferFrames) * hundredNanosPerSecond / rate_;
        const DWORD flags =
            AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
        // One call a statement: an Out fills its pointer at the end of the statement.
        bool ready =
            SUCCEEDED(device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, Out(client_)));
        ready = ready && SUCCEEDED(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, duration, 0,
                                                       &format, nullptr));
        ready = ready && SUCCEEDED(client_->GetBufferSize(&bufferFrames_));
        ready = ready && SUCCEEDED(client_->GetService(__uuidof(IAudioRenderClient), Out(render_)));
        if (!ready || !render_) {
            closeClient();
            // The default device may have changed since it was found.
            device_.reset();
            return;
        }
        watchSession();
        grown_ = false;
    }

    // Names the session in the system's volume mixer and listens for its end.
    void watchSession() {
        if (FAILED(client_->GetService(__uuidof(IAudioSessionControl), Out(session_)))) {
            return;
        }
        static const ProgramLook look = programLook();
        if (!look.name.empty()) {
            session_->SetDisplayName(look.name.c_str(), nullptr);
            session_->SetIconPath(look.icon.c_str(), nullptr);
        }
        ComPtr<IAudioSessionEvents> events(newSessionNotifications(follower_, [this] { wake(); }));
        if (SUCCEEDED(session_->RegisterAudioSessionNotification(events.get()))) {
            sessionEvents_ = std::move(events);
        }
    }

    void closeClient() {
        if (client_ && started_) {
            client_->Stop();
        }
        started_ = false;
        // Unregistered and released on this thread, as the session asks.
        if (sessionEvents_) {
            session_->UnregisterAudioSessionNotification(sessionEvents_.get());
            sessionEvents_.reset();
        }
        session_.reset();
        render_.reset();
        client_.reset();
    }

    // Takes the mix the device would have played since it went, and drops it: from the moment
    // it would have played all it was given.
    void drain(Clock::time_point now) {
        if (!draining_) {
            draining_ = true;
            soundTaken(false);
            Lock lock(heardMutex_);
            drainFrom_ = std::max(now, heardUntil_);
            drained_ = 0;
        }
        if (now <= drainFrom_) {
            return;
        }
        const auto due = static_cast<std::uint64_t>(
            std::chrono::duration<double>(now - drainFrom_).count() * rate_);
        while (drained_ < due) {
            const auto frames = static_cast<std::size_t>(
                std::min<std::uint64_t>(due - drained_, Mixer::maxPeriodFrames));
            mixer_.render(scratch_.data(), frames);
            drained_ += frames;
        }
    }

    // What the device should hold now.
    std::size_t target() const {
        return std::min<std::size_t>(grown_ ? outputBufferFrames : outputStartFrames,
                                     bufferFrames_);
    }

    // Tops the device up to its target; false when the device has gone. The device asks for the
    // difference at once when it grows, so the streams must hold that much ready first; it grows
    // only once started, since under Wine a device given its whole length before the start is
    // heard about 10 ms later than one given the short length.
    bool feed() {
        // What the mix takes from the streams and when the device will have played it change
        // together: a title asked for between the two would miss a top-up.
        Lock lock(heardMutex_);
        UINT32 padding = 0;
        if (FAILED(client_->GetCurrentPadding(&padding))) {
            return false;
        }
        held_ = padding;
        if (!grown_ && started_ && mixer_.available() >= outputBufferFrames - outputStartFrames) {
            grown_ = true;
        }
        if (padding < target()) {
            const auto frames = static_cast<UINT32>(target() - padding);
            BYTE *data = nullptr;
            if (FAILED(render_->GetBuffer(frames, &data))) {
                return false;
            }
            mixer_.render(reinterpret_cast<std::int16_t *>(data), frames);
            if (FAILED(render_->ReleaseBuffer(frames, 0))) {
                return false;
            }
            held_ = padding + frames;
        }
        heardUntil_ = Clock::now() + std::chrono::microseconds(held_ * 1'000'000 /
                                                               static_cast<std::size_t>(rate_));
        return true;
    }

    // How long until half of the target has played, from what the device held after the feed a
    // moment ago.
    std::chrono::milliseconds pace() const {
        if (held_ <= target() / 2) {
            return std::chrono::milliseconds(0);
        }
        return std::chrono::milliseconds((held_ - target() / 2) * 1000 /
                                         static_cast<std::size_t>(rate_));
    }

    Mixer &mixer_;
    const int rate_;
    HandOffMutex mutex_;
    // The thread waits on changed_ for a wish, a caller on answered_ for its answer.
    HandOffCondition changed_;
    HandOffCondition answered_;
    // Set by the system's notifications, so that the thread looks again.
    bool woken_ GUARDED_BY(mutex_) = false;
    OutputUse use_ GUARDED_BY(mutex_) = OutputUse::idle;
    // Each wish is numbered; the thread answers the latest it has followed, with whether the
    // device plays.
    std::uint64_t asked_ GUARDED_BY(mutex_) = 0;
    std::uint64_t answer_ GUARDED_BY(mutex_) = 0;
    bool startedOk_ GUARDED_BY(mutex_) = true;
    bool stop_ GUARDED_BY(mutex_) = false;
    // The thread has done all it does; left to it by open(), it frees the output then.
    bool ended_ GUARDED_BY(mutex_) = false;
    bool abandoned_ GUARDED_BY(mutex_) = false;
    // Not the thread's own: open() starts or detaches it, the destructor joins it.
    std::thread thread_;

    // Told of the system's news on its threads; otherwise the device's thread's.
    DefaultDeviceFollower follower_;

    // The device's thread alone uses these.
    ComPtr<IMMDeviceEnumerator> enumerator_;
    ComPtr<IMMNotificationClient> notifications_;
    ComPtr<IMMDevice> device_;
    ComPtr<IAudioClient> client_;
    ComPtr<IAudioRenderClient> render_;
    ComPtr<IAudioSessionControl> session_;
    ComPtr<IAudioSessionEvents> sessionEvents_;
    UINT32 bufferFrames_ = 0;
    // What the device held after the last feed, and when it will have played it.
    std::size_t held_ = 0;
    // Written by the thread, read by delay()'s callers.
    Mutex heardMutex_;
    Clock::time_point heardUntil_ GUARDED_BY(heardMutex_);
    bool playing_ = false;
    bool started_ = false;
    bool grown_ = false;
    // While no device plays: since when the mix is taken, and how much of it.
    bool draining_ = false;
    Clock::time_point drainFrom_;
    std::uint64_t drained_ = 0;
    std::vector<std::int16_t> scratch_;
};

} // namespace

std::unique_ptr<Output> openWasapiOutput(Mixer &mixer, int rate, int &error) {
    auto output = std::make_unique<WasapiOutput>(mixer, rate);
    bool abandoned = false;
    error = output->open(abandoned);
    if (abandoned) {
        // The thread that still looks for the device frees it.
        static_cast<void>(output.release());
    }
    if (error != BASS_OK) {
        return nullptr;
    }
    return output;
}

} // namespace bass
