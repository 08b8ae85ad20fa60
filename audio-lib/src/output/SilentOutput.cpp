/*
 * Plays to no device: a thread of its own renders the mix in real time and drops the samples. The
 * thread starts with the object and sleeps until setUse asks for playing; from then on it renders
 * what the clock says is due, about every 20 ms. The mutex guards the two flags through which
 * setUse and the destructor steer the thread.
 */
#include "Output.h"

#include <chrono>
#include <thread>
#include <vector>

#include "Bass.h"
#include "LastError.h"
#include "Lock.h"

namespace bass {
namespace {

using Clock = std::chrono::steady_clock;

// Takes the mix at the output rate, as a sound card would, and throws it away.
class SilentOutput final : public Output {
  public:
    SilentOutput(Mixer &mixer, int rate)
        : mixer_(mixer), rate_(rate), scratch_(Mixer::maxPeriodFrames * 2),
          thread_([this] { run(); }) {}

    ~SilentOutput() override {
        {
            Lock lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    SilentOutput(const SilentOutput &) = delete;
    SilentOutput &operator=(const SilentOutput &) = delete;

    // Does not wait for the thread: a render already under way may still finish after this
    // returns.
    int setUse(OutputUse use) override {
        {
            Lock lock(mutex_);
            active_ = use == OutputUse::playing;
        }
        changed_.notify_all();
        return BASS_OK;
    }

  private:
    static constexpr auto period = std::chrono::milliseconds(20);

    void run() {
        markEngineThread("bass-silent");
        Lock lock(mutex_);
        while (!stop_) {
            if (!active_) {
                changed_.wait(lock, [this]() REQUIRES(mutex_) { return stop_ || active_; });
                continue;
            }
            // The clock starts when playing starts, so frames are due from then on.
            const auto started = Clock::now();
            std::uint64_t framesDone = 0;
            while (!stop_ && active_) {
                const auto elapsed = Clock::now() - started;
                // Counted from the start, not from the last round, so rounding never adds up: at
                // 44100 Hz, 25 ms make 1102 frames due, and 51 ms make 2249, so the second round
                // renders 1147.
                const auto due = static_cast<std::uint64_t>(
                    std::chrono::duration<double>(elapsed).count() * rate_);
                // The mix is rendered without the lock, so that setUse need not wait for it.
                lock.unlock();
                while (framesDone < due) {
                    const auto frames = static_cast<std::size_t>(
                        std::min<std::uint64_t>(due - framesDone, Mixer::maxPeriodFrames));
                    mixer_.render(scratch_.data(), frames);
                    framesDone += frames;
                }
                lock.lock();
                changed_.wait_for(lock, period,
                                  [this]() REQUIRES(mutex_) { return stop_ || !active_; });
            }
        }
    }

    Mixer &mixer_;
    const int rate_;
    std::vector<std::int16_t> scratch_;
    Mutex mutex_;
    Condition changed_;
    bool active_ GUARDED_BY(mutex_) = false;
    bool stop_ GUARDED_BY(mutex_) = false;
    // Declared last: the thread starts in the constructor and uses the members above at once.
    std::thread thread_;
};

} // namespace

std::unique_ptr<Output> openSilentOutput(Mixer &mixer, int rate, int &) {
    return std::make_unique<SilentOutput>(mixer, rate);
}

} // namespace bass
