// The default device on Windows: WASAPI in shared mode, 16-bit stereo at the engine's rate, which
// the audio engine converts to its mix format (AUTOCONVERTPCM).
#include "Output.h"

#include "Bass.h"
#include "HandOffLock.h"
#include "LastError.h"

#include <audioclient.h>
#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

constexpr REFERENCE_TIME hundredNanosPerSecond = 10'000'000;
// The device's thread answers an open within milliseconds; the bound guards against a driver
// that never returns.
constexpr auto openBound = std::chrono::seconds(5);
// After the device has gone (unplugged, or the default changed), a new one is tried this often
// while a stream plays.
constexpr auto retryPause = std::chrono::milliseconds(500);
// With nothing playing the thread waits for a wish, which wakes it; the bound only guards against
// a fault.
constexpr auto idleBound = std::chrono::minutes(1);
// A shared-mode device starts within milliseconds; a play that waits longer fails.
constexpr auto startBound = std::chrono::seconds(2);

// The program's name and icon for the system's volume mixer: the executable's own.
struct SessionLook {
    std::wstring name;
    std::wstring icon;
};

SessionLook programLook() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    std::wstring file(path, length);
    std::wstring name = file.substr(file.find_last_of(L"\\/") + 1);
    name = name.substr(0, name.rfind(L'.'));
    return {name, file + L",0"};
}

// One thread owns every COM object: it opens the device when a stream is on its way, feeds it
// while one plays and closes it when none is left, so the caller's thread (the window's, in a
// single-threaded apartment of its own) never waits for the device's objects. The engine asks
// through setUse, which records the wish and wakes the thread; a play waits, within a bound, to
// hear whether the device has started.
//
// While playing, the device holds outputStartFrames at first and outputBufferFrames once it has
// started and the streams hold enough ready. The thread tops the device up once half of what it
// holds has played, sleeping on its own timer in between rather than on the device's event,
// which would come every period (about 10 ms): playing costs a few wake-ups a second. The thread
// waits on a HandOffCondition, not an event: under Wine a wait on an event is a call to the Wine
// server, a wake-up more. A round makes one wait, and the caller is told only of a wish not yet
// answered.
class WasapiOutput final : public Output {
  public:
    WasapiOutput(Mixer &mixer, int rate) : mixer_(mixer), rate_(rate) {}

    ~WasapiOutput() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_one();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    WasapiOutput(const WasapiOutput &) = delete;
    WasapiOutput &operator=(const WasapiOutput &) = delete;

    // Starts the device's thread and waits until it has found the default device.
    int open() {
        // Shared: a thread that answers after the bound still finds it.
        auto opened = std::make_shared<std::promise<int>>();
        std::future<int> result = opened->get_future();
        thread_ = std::thread([this, opened] { run(*opened); });
        if (result.wait_for(openBound) != std::future_status::ready) {
            return BASS_ERROR_DRIVER;
        }
        return result.get();
    }

    int setUse(OutputUse use) override {
        std::unique_lock lock(mutex_);
        use_ = use;
        const std::uint64_t ask = ++asked_;
        changed_.notify_one();
        if (use != OutputUse::playing) {
            return BASS_OK;
        }
        if (!answered_.wait_for(lock, startBound, [&] { return answer_ >= ask || stop_; })) {
            return BASS_ERROR_DRIVER;
        }
        return startedOk_ ? BASS_OK : BASS_ERROR_DRIVER;
    }

  private:
    static constexpr std::size_t frameBytes = 2 * sizeof(std::int16_t);

    void run(std::promise<int> &opened) {
        markEngineThread("bass-wasapi");
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        const bool found = SUCCEEDED(com) && findDevice();
        opened.set_value(found ? BASS_OK : BASS_ERROR_DRIVER);
        if (found) {
            serve();
        }
        closeClient();
        device_.reset();
        enumerator_.reset();
        if (SUCCEEDED(com)) {
            CoUninitialize();
        }
    }

    bool findDevice() {
        if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                    __uuidof(IMMDeviceEnumerator), Out(enumerator_)))) {
            return false;
        }
        return SUCCEEDED(enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, Out(device_)));
    }

    void serve() {
        std::uint64_t answered = 0;
        std::unique_lock lock(mutex_);
        while (!stop_) {
            const OutputUse use = use_;
            const std::uint64_t ask = asked_;
            lock.unlock();
            follow(use);
            const auto pause = playing_ ? (client_ ? pace() : retryPause) : idleBound;
            lock.lock();
            if (ask != answered) {
                answered = ask;
                answer_ = ask;
                startedOk_ = !playing_ || (client_ && started_);
                answered_.notify_all();
            }
            changed_.wait_for(lock, pause, [&] { return stop_ || asked_ != ask; });
        }
    }

    // Opens, starts or closes the device as the streams need it.
    void follow(OutputUse use) {
        // A device that has played holds its last audio, which must not play on.
        if (use == OutputUse::idle || (use == OutputUse::expected && playing_)) {
            closeClient();
        }
        playing_ = use == OutputUse::playing;
        if (use != OutputUse::idle && !client_) {
            openClient();
        }
        if (playing_ && client_) {
            feed();
            if (client_ && !started_) {
                started_ = SUCCEEDED(client_->Start());
            }
        }
    }

    void openClient() {
        if (!device_ &&
            FAILED(enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, Out(device_)))) {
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
        showInMixer();
        grown_ = false;
    }

    void showInMixer() {
        ComPtr<IAudioSessionControl> session;
        if (FAILED(client_->GetService(__uuidof(IAudioSessionControl), Out(session)))) {
            return;
        }
        static const SessionLook look = programLook();
        if (!look.name.empty()) {
            session->SetDisplayName(look.name.c_str(), nullptr);
            session->SetIconPath(look.icon.c_str(), nullptr);
        }
    }

    void closeClient() {
        if (client_ && started_) {
            client_->Stop();
        }
        started_ = false;
        render_.reset();
        client_.reset();
    }

    // What the device should hold now.
    std::size_t target() const {
        return std::min<std::size_t>(grown_ ? outputBufferFrames : outputStartFrames,
                                     bufferFrames_);
    }

    // Tops the device up to its target. The device asks for the difference at once when it
    // grows, so the streams must hold that much ready first; it grows only once started, since
    // under Wine a device given its whole length before the start is heard about 10 ms later
    // than one given the short length.
    void feed() {
        UINT32 padding = 0;
        if (FAILED(client_->GetCurrentPadding(&padding))) {
            closeClient();
            device_.reset();
            return;
        }
        held_ = padding;
        if (!grown_ && started_ && mixer_.available() >= outputBufferFrames - outputStartFrames) {
            grown_ = true;
        }
        if (padding >= target()) {
            return;
        }
        const auto frames = static_cast<UINT32>(target() - padding);
        BYTE *data = nullptr;
        if (FAILED(render_->GetBuffer(frames, &data))) {
            closeClient();
            device_.reset();
            return;
        }
        mixer_.render(reinterpret_cast<std::int16_t *>(data), frames);
        render_->ReleaseBuffer(frames, 0);
        held_ = padding + frames;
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
    OutputUse use_ = OutputUse::idle;
    // Each wish is numbered; the thread answers the latest it has followed, with whether the
    // device plays.
    std::uint64_t asked_ = 0;
    std::uint64_t answer_ = 0;
    bool startedOk_ = true;
    bool stop_ = false;
    std::thread thread_;

    // The device's thread alone uses these.
    ComPtr<IMMDeviceEnumerator> enumerator_;
    ComPtr<IMMDevice> device_;
    ComPtr<IAudioClient> client_;
    ComPtr<IAudioRenderClient> render_;
    UINT32 bufferFrames_ = 0;
    // What the device held after the last feed.
    std::size_t held_ = 0;
    bool playing_ = false;
    bool started_ = false;
    bool grown_ = false;
};

} // namespace

std::unique_ptr<Output> openWasapiOutput(Mixer &mixer, int rate, int &error) {
    auto output = std::make_unique<WasapiOutput>(mixer, rate);
    error = output->open();
    if (error != BASS_OK) {
        return nullptr;
    }
    return output;
}

} // namespace bass
