#include "ByteBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace bass {

using namespace std::chrono_literals;

namespace {
constexpr auto waitSlice = 200ms;
constexpr std::size_t blockSize = 4096;
} // namespace

void ByteBuffer::setRoomCallback(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    roomCallback_ = std::move(callback);
}

void ByteBuffer::setLimit(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    limit_ = std::max<std::size_t>(bytes, 1);
}

std::size_t ByteBuffer::limit() const {
    std::lock_guard lock(mutex_);
    return limit_;
}

void ByteBuffer::setResumePercent(unsigned percent) {
    std::lock_guard lock(mutex_);
    resumePercent_ = std::min(percent, 100u);
}

std::size_t ByteBuffer::resumeWritingAt() const {
    return limit_ - limit_ / 8;
}

bool ByteBuffer::hasRoom() {
    std::lock_guard lock(mutex_);
    writerWaiting_ = writerWaiting_ ? buffered_ > resumeWritingAt() : buffered_ >= limit_;
    return !writerWaiting_;
}

void ByteBuffer::write(std::span<const std::uint8_t> data) {
    if (data.empty()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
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
    }
    changed_.notify_all();
}

void ByteBuffer::markJoin() {
    std::lock_guard lock(mutex_);
    if (joins_.empty() || joins_.back() != written_) {
        joins_.push_back(written_);
    }
}

void ByteBuffer::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

void ByteBuffer::abort() {
    {
        std::lock_guard lock(mutex_);
        aborted_ = true;
    }
    changed_.notify_all();
}

long ByteBuffer::read(std::uint8_t *destination, std::size_t size) {
    std::function<void()> wakeWriter;
    std::size_t copied = 0;
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (aborted_) {
                return -1;
            }
            if (!joins_.empty() && joins_.front() == taken_) {
                joins_.pop_front();
                return joinReached;
            }
            if (buffered_ == 0 && taken_ > 0 && !finished_) {
                starved_ = true;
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
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline,
                        [&] { return aborted_ || finished_ || buffered_ >= bytes; });
}

std::uint64_t ByteBuffer::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

std::uint64_t ByteBuffer::taken() const {
    std::lock_guard lock(mutex_);
    return taken_;
}

std::size_t ByteBuffer::buffered() const {
    std::lock_guard lock(mutex_);
    return buffered_;
}

} // namespace bass
