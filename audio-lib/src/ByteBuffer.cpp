#include "ByteBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace bass {

using namespace std::chrono_literals;

namespace {
constexpr auto waitSlice = 200ms;
constexpr std::size_t blockSize = 4096;
// What has queued up comes within a few round trips even on a slow link; the reader waits for a
// surge no longer than this. Waiting longer, it would hear silence the longer, no further behind.
constexpr auto surgeBound = 1000ms;
// Waited this long on an empty buffer, the reader has had an outage: the listener hears silence
// (what the output held has played), and what comes now has queued up. A shorter wait is the
// decoder's refill finding the buffer low, nothing having queued up.
constexpr auto outageLength = 1000ms;
// A server's burst to a new listener is in well within this after the stream starts playing.
constexpr auto burstComing = 1000ms;
} // namespace

void ByteBuffer::setRoomCallback(std::function<void()> callback) {
    Lock lock(mutex_);
    roomCallback_ = std::move(callback);
}

void ByteBuffer::setLimit(std::size_t bytes) {
    Lock lock(mutex_);
    limit_ = std::max<std::size_t>(bytes, 1);
}

std::size_t ByteBuffer::limit() const {
    Lock lock(mutex_);
    return limit_;
}

void ByteBuffer::setResumePercent(unsigned percent) {
    Lock lock(mutex_);
    resumePercent_ = std::min(percent, 100u);
}

std::size_t ByteBuffer::resumeWritingAt() const {
    // Needs mutex_ held by the caller. A limit of 80000 gives 70000; below 8 the division yields 0
    // and the gap disappears.
    return limit_ - limit_ / 8;
}

bool ByteBuffer::hasRoom() {
    Lock lock(mutex_);
    settleSurgeLocked();
    if (surging_) {
        return true;
    }
    writerWaiting_ = writerWaiting_ ? buffered_ > resumeWritingAt() : buffered_ >= limit_;
    return !writerWaiting_;
}

void ByteBuffer::write(std::span<const std::uint8_t> data) {
    if (data.empty()) {
        return;
    }
    {
        Lock lock(mutex_);
        // Small writes (a server may interleave metadata after every few bytes) share blocks,
        // so the buffer's overhead stays proportional to its bytes.
        if (!blocks_.empty() && blocks_.back().size() + data.size() <= blockSize) {
            blocks_.back().insert(blocks_.back().end(), data.begin(), data.end());
        } else {
            blocks_.emplace_back();
            blocks_.back().reserve(std::max(blockSize, data.size()));
            blocks_.back().assign(data.begin(), data.end());
        }
        buffered_ += data.size();
        written_ += data.size();
        if (const auto dry = std::exchange(dryFrom_, std::nullopt)) {
            const auto now = std::chrono::steady_clock::now();
            if (now - *dry >= outageLength && bytesPerSecond_ > 0 && !finished_) {
                surging_ = true;
                surgeBound_ = now + surgeBound;
            }
        }
        if (surging_ && buffered_ > surgeKeepsLocked()) {
            leaveOutOldestLocked(buffered_ - surgeKeepsLocked());
        }
    }
    changed_.notify_all();
}

bool ByteBuffer::surging() {
    Lock lock(mutex_);
    settleSurgeLocked();
    return surging_;
}

void ByteBuffer::startedPlaying(std::function<std::chrono::nanoseconds()> outputDelay) {
    Lock lock(mutex_);
    playingSince_ = std::chrono::steady_clock::now();
    outputDelay_ = std::move(outputDelay);
}

void ByteBuffer::batchIn(double bytesPerSecond) {
    {
        Lock lock(mutex_);
        if (!playingSince_ || bytesPerSecond_ > 0) {
            return;
        }
        const std::chrono::duration<double> played =
            std::chrono::steady_clock::now() - *playingSince_;
        if (played < burstComing) {
            return;
        }
        bytesPerSecond_ = bytesPerSecond;
        listenerBehind_ = static_cast<std::size_t>(
            std::max(static_cast<double>(written_) - played.count() * bytesPerSecond, 1.0));
    }
    measureOutput();
}

void ByteBuffer::measureOutput() {
    std::function<std::chrono::nanoseconds()> outputDelay;
    {
        Lock lock(mutex_);
        outputDelay = outputDelay_;
    }
    // Asked outside the lock: the output may ask its server.
    const std::chrono::duration<double> ahead =
        outputDelay ? outputDelay() : std::chrono::nanoseconds::zero();
    Lock lock(mutex_);
    outputHolds_ = static_cast<std::size_t>(ahead.count() * bytesPerSecond_);
}

std::size_t ByteBuffer::surgeKeepsLocked() const {
    return listenerBehind_ > outputHolds_ ? listenerBehind_ - outputHolds_ : 1;
}

void ByteBuffer::surgeEnded() {
    // After running dry, the output holds silence ahead of what comes now: how much, it says
    // best now.
    measureOutput();
    {
        Lock lock(mutex_);
        if (surging_ && buffered_ > surgeKeepsLocked()) {
            leaveOutOldestLocked(buffered_ - surgeKeepsLocked());
        }
        endSurgeLocked();
    }
    changed_.notify_all();
}

void ByteBuffer::settleSurgeLocked() {
    if (surging_ && std::chrono::steady_clock::now() >= surgeBound_) {
        endSurgeLocked();
    }
}

void ByteBuffer::endSurgeLocked() {
    if (!surging_) {
        return;
    }
    surging_ = false;
    // The newest bytes are in, as many as the listener is usually behind: reading goes on from
    // them at once. A surge that brought fewer is waited on as any refill is.
    if (std::exchange(leftOut_, false)) {
        starved_ = false;
    }
}

void ByteBuffer::leaveOutOldestLocked(std::size_t bytes) {
    std::size_t left = bytes;
    while (left > 0 && !blocks_.empty()) {
        auto &front = blocks_.front();
        const std::size_t n = std::min(left, front.size() - frontOffset_);
        left -= n;
        frontOffset_ += n;
        if (frontOffset_ == front.size()) {
            blocks_.pop_front();
            frontOffset_ = 0;
        }
    }
    const std::size_t dropped = bytes - left;
    buffered_ -= dropped;
    taken_ += dropped;
    while (!joins_.empty() && joins_.front() < taken_) {
        joins_.pop_front();
    }
    if (joins_.empty() || joins_.front() != taken_) {
        joins_.push_front(taken_);
    }
    leftOut_ = true;
}

void ByteBuffer::markJoin() {
    Lock lock(mutex_);
    if (joins_.empty() || joins_.back() != written_) {
        joins_.push_back(written_);
    }
}

void ByteBuffer::finish() {
    {
        Lock lock(mutex_);
        finished_ = true;
        endSurgeLocked();
    }
    changed_.notify_all();
}

void ByteBuffer::abort() {
    {
        Lock lock(mutex_);
        aborted_ = true;
    }
    changed_.notify_all();
}

long ByteBuffer::read(std::uint8_t *destination, std::size_t size) {
    std::function<void()> wakeWriter;
    std::size_t copied = 0;
    {
        Lock lock(mutex_);
        for (;;) {
            if (aborted_) {
                return -1;
            }
            settleSurgeLocked();
            // Not even a join is read before a surge is in: where the newest begins is not known.
            if (surging_) {
                changed_.wait_for(lock, waitSlice);
                continue;
            }
            if (!joins_.empty() && joins_.front() == taken_) {
                joins_.pop_front();
                return joinReached;
            }
            if (buffered_ == 0 && taken_ > 0 && !finished_) {
                starved_ = true;
                if (!dryFrom_) {
                    dryFrom_ = std::chrono::steady_clock::now();
                }
            }
            const std::size_t resumeAt =
                starved_ ? std::max<std::size_t>(1, limit_ * resumePercent_ / 100) : 1;
            if (buffered_ >= resumeAt || (finished_ && buffered_ > 0)) {
                break;
            }
            if (finished_) {
                return 0;
            }
            changed_.wait_for(lock, waitSlice);
        }
        starved_ = false;
        if (!joins_.empty()) {
            size = std::min<std::size_t>(size, joins_.front() - taken_);
        }
        while (copied < size && !blocks_.empty()) {
            auto &front = blocks_.front();
            const std::size_t n = std::min(size - copied, front.size() - frontOffset_);
            std::memcpy(destination + copied, front.data() + frontOffset_, n);
            copied += n;
            frontOffset_ += n;
            if (frontOffset_ == front.size()) {
                blocks_.pop_front();
                frontOffset_ = 0;
            }
        }
        buffered_ -= copied;
        taken_ += copied;
        if (writerWaiting_ && buffered_ <= resumeWritingAt()) {
            writerWaiting_ = false;
            wakeWriter = roomCallback_;
        }
    }
    if (wakeWriter) {
        wakeWriter();
    }
    return static_cast<long>(copied);
}

void ByteBuffer::waitForFill(std::size_t bytes, std::chrono::steady_clock::time_point deadline) {
    Lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&]() REQUIRES(mutex_) {
        return aborted_ || finished_ || buffered_ >= bytes;
    });
}

std::uint64_t ByteBuffer::written() const {
    Lock lock(mutex_);
    return written_;
}

std::uint64_t ByteBuffer::taken() const {
    Lock lock(mutex_);
    return taken_;
}

std::size_t ByteBuffer::buffered() const {
    Lock lock(mutex_);
    return buffered_;
}

} // namespace bass
