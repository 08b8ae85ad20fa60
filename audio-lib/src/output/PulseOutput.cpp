#include "Output.h"

#include "Bass.h"
#include "Lock.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace bass {
namespace {

// libpulse's threaded main loop, its lock a capability that the thread-safety analysis follows:
// the loop holds it while it runs a callback, the output takes it for each call from the engine,
// and it guards all of the output's state.
class CAPABILITY("mutex") MainLoop {
  public:
    // Makes the loop and starts its thread; false when either fails.
    bool start() {
        loop_ = pa_threaded_mainloop_new();
        return loop_ != nullptr && pa_threaded_mainloop_start(loop_) >= 0;
    }
    // Whether start() made the loop, whether or not its thread started.
    bool made() const { return loop_ != nullptr; }
    // Stops the loop's thread and frees the loop.
    void end() EXCLUDES(this) {
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    void lock() ACQUIRE() { pa_threaded_mainloop_lock(loop_); }
    void unlock() RELEASE() { pa_threaded_mainloop_unlock(loop_); }
    // Lets go of the lock until the loop is signalled, then holds it again.
    void wait() REQUIRES(this) { pa_threaded_mainloop_wait(loop_); }
    // In a callback of the loop, which libpulse runs with the lock held.
    void assertHeld() const THREAD_ANNOTATION(assert_capability(this)) {}

    pa_threaded_mainloop *get() const { return loop_; }
    pa_mainloop_api *api() const { return pa_threaded_mainloop_get_api(loop_); }

  private:
    pa_threaded_mainloop *loop_ = nullptr;
};

// The output through libpulse, for PulseAudio and PipeWire's PulseAudio server alike. The
// server's stream is set up once with about the long length and never changed while it plays:
// changing it made PulseAudio skip audio (a click) and PipeWire's server drop 92 ms. The server
// starts playing once the start length is written, which the streams hold from the first play; what
// else the first request asks for is topped up as the decoder delivers it, a few milliseconds
// later. From then on the server asks for more once about half has been played, so the output
// wakes a few times a second: far less often than SDL's PulseAudio backend, which wakes several
// times a period. The volume is the server's own volume of the stream, so a change is heard at
// once rather than after the audio the server holds. The connection to the server stays open;
// the stream exists only while a stream plays or is on its way, set up while the station is
// being reached, so an idle engine has nothing that wakes.
//
// A server that goes away while a stream plays (restarted after an update, or to mend a device)
// is connected to again by the output itself, on its main loop, every half second until it
// answers; meanwhile the mix is taken at the output rate and dropped, as a sound card would play
// it, so that the streams stay at live and their titles keep coming, and the sound that comes
// back fades in where the station is now.
class PulseOutput final : public Output {
  public:
    PulseOutput(Mixer &mixer, int rate) : mixer_(mixer), rate_(rate) {}

    ~PulseOutput() override {
        if (!loop_.made()) {
            return;
        }
        {
            Lock lock(loop_);
            stopRecovery();
            closeStream();
            disconnect();
        }
        loop_.end();
    }

    PulseOutput(const PulseOutput &) = delete;
    PulseOutput &operator=(const PulseOutput &) = delete;

    // Connects to the server and checks that it has somewhere to play.
    bool open() {
        if (!loop_.start()) {
            return false;
        }
        Lock lock(loop_);
        return connect() && hasDefaultSink();
    }

    int setUse(OutputUse use) override {
        Lock lock(loop_);
        // The engine's wish is followed as from a clean start: what the recovery had under way
        // is given up.
        const bool wasOut = outage_;
        stopRecovery();
        // A stream that has played holds its last audio in the server, which must not play on.
        if (use == OutputUse::idle || (use == OutputUse::expected && playing_)) {
            closeStream();
        }
        playing_ = use == OutputUse::playing;
        if (use != OutputUse::idle &&
            (stream_ == nullptr || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))) {
            closeStream();
            // The server may have restarted since the last play.
            if (context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY) {
                disconnect();
                connect();
            }
            if (context_ != nullptr) {
                openStream();
            }
        }
        int error = BASS_OK;
        if (playing_) {
            // A stream opened ahead has the server's first request waiting.
            if (stream_ != nullptr &&
                waitFor([this]() REQUIRES(loop_) { return streamSettled(); }) &&
                pa_stream_get_state(stream_) == PA_STREAM_READY) {
                write(stream_, 0, this);
                if (wasOut) {
                    soundTaken(true);
                }
            } else {
                closeStream();
                error = BASS_ERROR_DRIVER;
            }
        }
        return error;
    }

    bool appliesVolume() const override { return true; }

    // The server's latency for the stream, fresh from it.
    std::chrono::nanoseconds delay() override {
        Lock lock(loop_);
        pa_usec_t latency = 0;
        int negative = 0;
        if (stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY) {
            if (pa_operation *update = pa_stream_update_timing_info(
                    stream_, [](pa_stream *, int, void *loop) { signal(loop); }, loop_.get())) {
                waitFor([update] { return pa_operation_get_state(update) != PA_OPERATION_RUNNING; },
                        timingBound);
                pa_operation_unref(update);
            }
            if (pa_stream_get_latency(stream_, &latency, &negative) < 0 || negative != 0) {
                latency = 0;
            }
        }
        return std::chrono::microseconds(latency);
    }

    void volumeChanged() override {
        Lock lock(loop_);
        // Read here, under the lock, so that racing changes leave the server at the last one.
        if (stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY) {
            applyVolume();
        }
    }

  private:
    static constexpr std::size_t frameBytes = 2 * sizeof(std::int16_t);
    // Just within one block of libpulse's shared memory pool (64 KiB less its header).
    static constexpr std::size_t requestFrames = 16000;
    // About 93 ms: the sink wakes about ten times a second.
    static constexpr std::size_t sinkLatencyFrames = 4096;
    // A server that takes the connection but never answers must not hold up the host for long.
    static constexpr pa_usec_t answerBound = 5 * PA_USEC_PER_SEC;
    // The server's timing is asked for as a title is due; a late answer only makes it less exact.
    static constexpr pa_usec_t timingBound = 100 * PA_USEC_PER_MSEC;
    // While the first request is not fully answered, what the streams have decoded since is
    // written this often, usually for a few tries: the decoder fills the long length within
    // milliseconds. On a machine so busy that the decoder waits its turn for longer, the tries go
    // on for up to a second, as long as the server has sound ahead; only the last one fills what
    // is missing, silence where nothing came, so that the server's requests go on as usual.
    static constexpr pa_usec_t topUpInterval = 10 * PA_USEC_PER_MSEC;
    static constexpr int topUps = 100;
    // While the server is away: how often the mix is taken and dropped, and how often the server
    // is asked for again.
    static constexpr pa_usec_t outageTick = 100 * PA_USEC_PER_MSEC;
    static constexpr pa_usec_t reconnectInterval = 500 * PA_USEC_PER_MSEC;
    // The sound that comes back after an outage fades in over this many frames (about 6 ms).
    static constexpr std::size_t fadeInFrames = 256;

    static void signal(void *loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
    }

    // Waits on the mainloop until `done()` or the bound; returns `done()`.
    template <typename Done>
    bool waitFor(Done done, pa_usec_t bound = answerBound) REQUIRES(loop_) {
        struct Deadline {
            pa_threaded_mainloop *loop;
            bool passed = false;
        } deadline{loop_.get()};
        pa_time_event *timer = pa_context_rttime_new(
            context_, pa_rtclock_now() + bound,
            [](pa_mainloop_api *, pa_time_event *, const timeval *, void *user) {
                auto *reached = static_cast<Deadline *>(user);
                reached->passed = true;
                signal(reached->loop);
            },
            &deadline);
        while (!done() && !deadline.passed) {
            loop_.wait();
        }
        if (timer != nullptr) {
            loop_.api()->time_free(timer);
        }
        return done();
    }

    bool connect() REQUIRES(loop_) {
        context_ = pa_context_new(loop_.api(), program_invocation_short_name);
        if (context_ == nullptr) {
            return false;
        }
        pa_context_set_state_callback(context_, &PulseOutput::contextChanged, this);
        const auto settled = [this]() REQUIRES(loop_) {
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        };
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            !waitFor(settled) || pa_context_get_state(context_) != PA_CONTEXT_READY) {
            disconnect();
            return false;
        }
        return true;
    }

    void disconnect() REQUIRES(loop_) {
        if (context_ != nullptr) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }

    bool hasDefaultSink() REQUIRES(loop_) {
        struct Answer {
            pa_threaded_mainloop *loop;
            bool done = false;
            bool found = false;
        } answer{loop_.get()};
        pa_operation *operation = pa_context_get_server_info(
            context_,
            [](pa_context *, const pa_server_info *info, void *user) {
                auto *reply = static_cast<Answer *>(user);
                reply->found = info != nullptr && info->default_sink_name != nullptr &&
                               info->default_sink_name[0] != '\0';
                reply->done = true;
                signal(reply->loop);
            },
            &answer);
        if (operation == nullptr) {
            return false;
        }
        if (!waitFor([&] {
                return answer.done || pa_operation_get_state(operation) != PA_OPERATION_RUNNING;
            })) {
            // The answer, should it still come, must not reach `answer` once it is gone.
            pa_operation_cancel(operation);
        }
        pa_operation_unref(operation);
        return answer.found;
    }

    static pa_cvolume volumeOf(float volume) {
        pa_cvolume channels;
        pa_cvolume_set(&channels, 2, pa_sw_volume_from_linear(volume));
        return channels;
    }

    void openStream() REQUIRES(loop_) {
        const pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(rate_), 2};
        stream_ = pa_stream_new(context_, "Playback", &spec, nullptr);
        if (stream_ == nullptr) {
            return;
        }
        pa_stream_set_write_callback(stream_, &PulseOutput::write, this);
        pa_stream_set_state_callback(stream_, &PulseOutput::stateChanged, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // A request answered in one block of the shared memory pool costs one wake-up to answer
        // and one when the server releases the block; a larger one takes a block more.
        const std::size_t request = std::min(outputBufferFrames / 2, requestFrames);
        // Two requests and the latency asked of the sink: both servers take the sink's latency
        // from what a stream holds beyond two requests. With nothing beyond, PulseAudio runs the
        // sink at its shortest latency, waking every few milliseconds for a radio that needs no
        // such haste; its null sink, counting each half-millisecond block in whole microseconds,
        // then even plays 0.17 % fast and drains a live stream's buffer in half an hour.
        // PipeWire's server runs its whole graph at that latency: the 768 frames once left made
        // every cycle 10 ms, and on a busy machine a late cycle is a 10 ms hole at the sink; this
        // latency is past the longest cycle it allows, which it takes.
        attr.tlength = static_cast<std::uint32_t>((2 * request + sinkLatencyFrames) * frameBytes);
        attr.prebuf = static_cast<std::uint32_t>(outputStartFrames * frameBytes);
        attr.minreq = static_cast<std::uint32_t>(request * frameBytes);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        topUpsLeft_ = topUps;
        const pa_cvolume volume = volumeOf(Mixer::volume());
        if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_NOFLAGS, &volume,
                                       nullptr) < 0) {
            closeStream();
        }
    }

    bool streamSettled() const REQUIRES(loop_) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    }

    // On a ready stream.
    void applyVolume() REQUIRES(loop_) {
        const pa_cvolume volume = volumeOf(Mixer::volume());
        if (pa_operation *operation = pa_context_set_sink_input_volume(
                context_, pa_stream_get_index(stream_), &volume, nullptr, nullptr)) {
            pa_operation_unref(operation);
        }
    }

    static void stateChanged(pa_stream *stream, void *user) {
        auto *self = static_cast<PulseOutput *>(user);
        self->loop_.assertHeld();
        // Given again once the stream is there: a change made while it was being set up had no
        // stream to go to, and WirePlumber gives a new stream the volume of the program's last
        // one, whatever it was connected with.
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            self->applyVolume();
        }
        if (!PA_STREAM_IS_GOOD(state) && stream == self->stream_ && self->sounding_) {
            self->startOutage();
        }
        signal(self->loop_.get());
    }

    static void contextChanged(pa_context *context, void *user) {
        auto *self = static_cast<PulseOutput *>(user);
        self->loop_.assertHeld();
        if (context == self->context_) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state) && self->sounding_) {
                self->startOutage();
            } else if (state == PA_CONTEXT_READY && self->outage_) {
                // Back: the stream is opened at the next tick, at once.
                self->armRecovery(0);
            }
        }
        signal(self->loop_.get());
    }

    // On the main loop, from a callback of the stream or the context that failed: the rest is
    // done at the recovery's first tick, outside those callbacks.
    void startOutage() REQUIRES(loop_) {
        sounding_ = false;
        outage_ = true;
        soundTaken(false);
        droppedUntil_ = pa_rtclock_now();
        lastAttempt_ = 0;
        armRecovery(0);
    }

    void armRecovery(pa_usec_t delay) REQUIRES(loop_) {
        timeval due{};
        pa_timeval_add(pa_gettimeofday(&due), delay);
        pa_mainloop_api *api = loop_.api();
        if (recoveryTimer_ != nullptr) {
            api->time_restart(recoveryTimer_, &due);
        } else {
            recoveryTimer_ = api->time_new(api, &due, &PulseOutput::recoveryTick, this);
        }
    }

    void stopRecovery() REQUIRES(loop_) {
        if (recoveryTimer_ != nullptr) {
            loop_.api()->time_free(recoveryTimer_);
            recoveryTimer_ = nullptr;
        }
        outage_ = false;
    }

    // The mix due since the last take, as a sound card would have played it.
    void dropDueAudio() REQUIRES(loop_) {
        const pa_usec_t now = pa_rtclock_now();
        auto frames = static_cast<std::size_t>((now - droppedUntil_) * rate_ / PA_USEC_PER_SEC);
        droppedUntil_ += static_cast<pa_usec_t>(frames) * PA_USEC_PER_SEC / rate_;
        dropped_.resize(Mixer::maxPeriodFrames * 2);
        while (frames > 0) {
            const std::size_t period = std::min(frames, Mixer::maxPeriodFrames);
            mixer_.render(dropped_.data(), period);
            frames -= period;
        }
    }

    static void recoveryTick(pa_mainloop_api *, pa_time_event *, const timeval *, void *user) {
        auto *self = static_cast<PulseOutput *>(user);
        self->loop_.assertHeld();
        if (!self->outage_ || !self->playing_) {
            self->stopRecovery();
            return;
        }
        self->dropDueAudio();
        self->recover();
        self->armRecovery(outageTick);
    }

    void recover() REQUIRES(loop_) {
        if (stream_ != nullptr && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
            return; // on its way; its first request ends the outage
        }
        closeStream();
        const pa_context_state_t state =
            context_ != nullptr ? pa_context_get_state(context_) : PA_CONTEXT_FAILED;
        if (state == PA_CONTEXT_READY) {
            openStream();
            return;
        }
        if (PA_CONTEXT_IS_GOOD(state)) {
            return; // connecting
        }
        const pa_usec_t now = pa_rtclock_now();
        if (lastAttempt_ != 0 && now - lastAttempt_ < reconnectInterval) {
            return;
        }
        lastAttempt_ = now;
        disconnect();
        context_ = pa_context_new(loop_.api(), program_invocation_short_name);
        if (context_ == nullptr) {
            return;
        }
        pa_context_set_state_callback(context_, &PulseOutput::contextChanged, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            disconnect();
        }
    }

    void closeStream() REQUIRES(loop_) {
        stopTopUps();
        sounding_ = false;
        if (stream_ != nullptr) {
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
    }

    void stopTopUps() REQUIRES(loop_) {
        if (topUpTimer_ != nullptr) {
            loop_.api()->time_free(topUpTimer_);
            topUpTimer_ = nullptr;
        }
    }

    static void topUp(pa_mainloop_api *, pa_time_event *, const timeval *, void *user) {
        auto *self = static_cast<PulseOutput *>(user);
        self->loop_.assertHeld();
        write(self->stream_, 0, self);
    }

    // With the mainloop's lock held (by the loop, or by setUse): on the server's request and while
    // the first one is being topped up. Until a stream plays nothing is written, so the server
    // holds no silence that would sound ahead of it. While the first request is not yet answered
    // only what the streams hold is written, so the server starts on sound and no silence comes
    // between; after that, all that is asked for, silence where the streams have run dry: the
    // server asks again only once that much more has been played.
    static void write(pa_stream *stream, std::size_t, void *user) {
        auto *self = static_cast<PulseOutput *>(user);
        self->loop_.assertHeld();
        if (!self->playing_) {
            return;
        }
        if (self->outage_) {
            // The server is back and asks: what played meanwhile is dropped, the rest fades in.
            self->dropDueAudio();
            self->stopRecovery();
            self->fadeInLeft_ = fadeInFrames;
            self->soundTaken(true);
        }
        self->sounding_ = true;
        std::size_t requested = pa_stream_writable_size(stream);
        if (requested == static_cast<std::size_t>(-1)) {
            return;
        }
        if (self->topUpsLeft_ > 0 && --self->topUpsLeft_ > 0) {
            requested = std::min(requested, self->mixer_.available() * frameBytes);
        }
        while (requested >= frameBytes) {
            std::size_t bytes = requested;
            void *data = nullptr;
            if (pa_stream_begin_write(stream, &data, &bytes) < 0 || data == nullptr ||
                bytes < frameBytes) {
                return;
            }
            const std::size_t frames = std::min(bytes, requested) / frameBytes;
            self->mixer_.render(static_cast<std::int16_t *>(data), frames);
            self->fadeIn(static_cast<std::int16_t *>(data), frames);
            if (pa_stream_write(stream, data, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) <
                0) {
                return;
            }
            requested -= frames * frameBytes;
        }
        self->scheduleTopUp(stream);
    }

    void fadeIn(std::int16_t *samples, std::size_t frames) REQUIRES(loop_) {
        for (std::size_t i = 0; i < frames && fadeInLeft_ > 0; ++i, --fadeInLeft_) {
            const auto gain = static_cast<std::int32_t>(fadeInFrames - fadeInLeft_);
            for (std::size_t channel = 0; channel < 2; ++channel) {
                std::int16_t &sample = samples[i * 2 + channel];
                sample = static_cast<std::int16_t>(sample * gain /
                                                   static_cast<std::int32_t>(fadeInFrames));
            }
        }
    }

    void scheduleTopUp(pa_stream *stream) REQUIRES(loop_) {
        if (pa_stream_writable_size(stream) < frameBytes) {
            topUpsLeft_ = 0;
        }
        if (topUpsLeft_ == 0) {
            stopTopUps();
            return;
        }
        const pa_usec_t due = pa_rtclock_now() + topUpInterval;
        if (topUpTimer_ != nullptr) {
            pa_context_rttime_restart(context_, topUpTimer_, due);
        } else {
            topUpTimer_ = pa_context_rttime_new(context_, due, &PulseOutput::topUp, this);
        }
    }

    Mixer &mixer_;
    const int rate_;
    MainLoop loop_;
    pa_context *context_ GUARDED_BY(loop_) = nullptr;
    pa_stream *stream_ GUARDED_BY(loop_) = nullptr;
    pa_time_event *topUpTimer_ GUARDED_BY(loop_) = nullptr;
    // Writes left that take only what the streams hold; 0 once the first request is answered.
    int topUpsLeft_ GUARDED_BY(loop_) = 0;
    bool playing_ GUARDED_BY(loop_) = false;
    // The server's stream has been asked for sound and given it: its failure is an outage.
    bool sounding_ GUARDED_BY(loop_) = false;
    // The server went away while playing; the recovery's timer runs.
    bool outage_ GUARDED_BY(loop_) = false;
    pa_time_event *recoveryTimer_ GUARDED_BY(loop_) = nullptr;
    pa_usec_t droppedUntil_ GUARDED_BY(loop_) = 0;
    pa_usec_t lastAttempt_ GUARDED_BY(loop_) = 0;
    std::vector<std::int16_t> dropped_ GUARDED_BY(loop_);
    std::size_t fadeInLeft_ GUARDED_BY(loop_) = 0;
};

} // namespace

std::unique_ptr<Output> openPulseOutput(Mixer &mixer, int rate, int &error) {
    auto output = std::make_unique<PulseOutput>(mixer, rate);
    if (!output->open()) {
        error = BASS_ERROR_DRIVER;
        return nullptr;
    }
    return output;
}

} // namespace bass
