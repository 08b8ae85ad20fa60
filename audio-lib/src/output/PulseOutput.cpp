#include "Output.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace bass {
namespace {

// The output through libpulse, for PulseAudio and PipeWire's PulseAudio server alike. The
// server holds outputStartFrames, then outputBufferFrames once the streams hold enough ready,
// and asks for more once about half has been played, so the output wakes a few times a second:
// far less often than SDL's PulseAudio backend, which wakes several times a period. The
// connection to the server stays open; the stream exists only while a stream plays or is on its
// way, set up while the station is being reached, so an idle engine has nothing that wakes.
class PulseOutput final : public Output {
  public:
    PulseOutput(Mixer &mixer, int rate) : mixer_(mixer), rate_(rate) {}

    ~PulseOutput() override {
        if (loop_ == nullptr) {
            return;
        }
        pa_threaded_mainloop_lock(loop_);
        closeStream();
        disconnect();
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    PulseOutput(const PulseOutput &) = delete;
    PulseOutput &operator=(const PulseOutput &) = delete;

    // Connects to the server and checks that it has somewhere to play.
    bool open() {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) {
            return false;
        }
        pa_threaded_mainloop_lock(loop_);
        const bool connected = connect() && hasDefaultSink();
        pa_threaded_mainloop_unlock(loop_);
        return connected;
    }

    void setUse(OutputUse use) override {
        pa_threaded_mainloop_lock(loop_);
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
        // A stream opened ahead has the server's first request waiting; one still being set up
        // gets it through write().
        if (playing_ && stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY) {
            if (const std::size_t requested = pa_stream_writable_size(stream_);
                requested != static_cast<std::size_t>(-1)) {
                write(stream_, requested, this);
            }
        }
        pa_threaded_mainloop_unlock(loop_);
    }

  private:
    static constexpr std::size_t frameBytes = 2 * sizeof(std::int16_t);
    // Just within one block of libpulse's shared memory pool (64 KiB less its header).
    static constexpr std::size_t requestFrames = 16000;
    // A server that takes the connection but never answers must not hold up the host for long.
    static constexpr pa_usec_t answerBound = 5 * PA_USEC_PER_SEC;

    static void signal(void *loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
    }

    // Waits on the mainloop, its lock held, until `done()` or the bound; returns `done()`.
    template <typename Done> bool waitFor(Done done) {
        struct Deadline {
            pa_threaded_mainloop *loop;
            bool passed = false;
        } deadline{loop_};
        pa_time_event *timer = pa_context_rttime_new(
            context_, pa_rtclock_now() + answerBound,
            [](pa_mainloop_api *, pa_time_event *, const timeval *, void *user) {
                auto *reached = static_cast<Deadline *>(user);
                reached->passed = true;
                signal(reached->loop);
            },
            &deadline);
        while (!done() && !deadline.passed) {
            pa_threaded_mainloop_wait(loop_);
        }
        if (timer != nullptr) {
            pa_threaded_mainloop_get_api(loop_)->time_free(timer);
        }
        return done();
    }

    bool connect() {
        context_ =
            pa_context_new(pa_threaded_mainloop_get_api(loop_), program_invocation_short_name);
        if (context_ == nullptr) {
            return false;
        }
        pa_context_set_state_callback(
            context_, [](pa_context *, void *loop) { signal(loop); }, loop_);
        const auto settled = [this] {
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

    void disconnect() {
        if (context_ != nullptr) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }

    bool hasDefaultSink() {
        struct Answer {
            pa_threaded_mainloop *loop;
            bool done = false;
            bool found = false;
        } answer{loop_};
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

    void openStream() {
        const pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(rate_), 2};
        stream_ = pa_stream_new(context_, "Playback", &spec, nullptr);
        if (stream_ == nullptr) {
            return;
        }
        pa_stream_set_write_callback(stream_, &PulseOutput::write, this);
        // The server plays once the first request, a whole buffer, is answered.
        const pa_buffer_attr attr = bufferOf(outputStartFrames);
        grown_ = false;
        if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_NOFLAGS, nullptr,
                                       nullptr) < 0) {
            closeStream();
        }
    }

    static pa_buffer_attr bufferOf(std::size_t frames) {
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(frames * frameBytes);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        // A request answered in one block of the shared memory pool costs one wake-up to answer
        // and one when the server releases the block; a larger one takes a block more.
        attr.minreq = static_cast<std::uint32_t>(std::min(frames / 2, requestFrames) * frameBytes);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        return attr;
    }

    // The server asks for the difference at once, so the streams must hold it ready.
    void growOnceReady(pa_stream *stream) {
        if (grown_ || mixer_.available() < outputBufferFrames - outputStartFrames) {
            return;
        }
        const pa_buffer_attr attr = bufferOf(outputBufferFrames);
        if (pa_operation *operation = pa_stream_set_buffer_attr(stream, &attr, nullptr, nullptr)) {
            pa_operation_unref(operation);
        }
        grown_ = true;
    }

    void closeStream() {
        if (stream_ != nullptr) {
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
    }

    // With the mainloop's lock held. All that is asked for is written: the server asks again
    // only once that much more has been played. Until a stream plays nothing is written, so
    // the server holds no silence that would sound ahead of it.
    static void write(pa_stream *stream, std::size_t requested, void *user) {
        auto *self = static_cast<PulseOutput *>(user);
        if (!self->playing_) {
            return;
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
            if (pa_stream_write(stream, data, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) <
                0) {
                return;
            }
            requested -= frames * frameBytes;
        }
        self->growOnceReady(stream);
    }

    Mixer &mixer_;
    const int rate_;
    pa_threaded_mainloop *loop_ = nullptr;
    pa_context *context_ = nullptr;
    pa_stream *stream_ = nullptr;
    bool playing_ = false;
    bool grown_ = false;
};

} // namespace

std::unique_ptr<Output> openPulseOutput(Mixer &mixer, int rate) {
    auto output = std::make_unique<PulseOutput>(mixer, rate);
    if (!output->open()) {
        return nullptr;
    }
    return output;
}

std::unique_ptr<Output> openDefaultOutput(Mixer &mixer, int rate, int &error) {
    // A driver chosen for SDL is a choice of SDL.
    if (std::getenv("SDL_AUDIODRIVER") == nullptr) {
        if (auto output = openPulseOutput(mixer, rate)) {
            return output;
        }
    }
    return openSdlOutput(mixer, rate, error);
}

} // namespace bass
