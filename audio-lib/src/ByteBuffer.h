#pragma once

#include "HandOffLock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace bass {

// The download buffer between the network thread (writer) and the decoder (reader). The writer
// asks hasRoom() before each block and pauses the transfer when full; the reader blocks until
// data comes. Counts the bytes written and taken, which are the stream's file positions.
class ByteBuffer {
  public:
    // Called (outside the lock) when a read frees room while the writer waits for it.
    void setRoomCallback(std::function<void()> callback);

    void setLimit(std::size_t bytes);
    std::size_t limit() const;
    // The share of the limit to hold again before reading resumes after running dry.
    void setResumePercent(unsigned percent);

    // True when the writer may write another block; otherwise marks the writer as waiting.
    // A full buffer takes writes again only once an eighth of it has been read, so a playing
    // stream's network reads come in batches instead of one wake-up per packet.
    bool hasRoom();
    void write(std::span<const std::uint8_t> data);
    // The bytes written next do not continue those before them (a stream joined anew after a
    // break): the reader is told when it gets there.
    void markJoin();
    // After the reader ran dry, what had queued up on the way (in the socket, or a server's answer
    // held up) comes all at once when the outage ends, its oldest part as late as the outage was
    // long. The first write after an outage (the reader having waited long on an empty buffer)
    // begins a surge, which the writer ends once it finds
    // the data coming at its own pace again, or which ends after a bound. Meanwhile the buffer
    // keeps only the newest of what comes, as much as the listener is usually behind it, and the
    // reader waits; then, older bytes having been left out, reading goes on at once from a join
    // before the newest.
    bool surging();
    void surgeEnded();
    // The stream starts playing. How far behind the newest byte the listener is, and stays, is
    // measured at the first batch (all that the socket held is in) a while after: what has come
    // since the start less what has played, at `bytesPerSecond`, and less what the output holds
    // ahead of the listener (`outputDelay`), which after running dry is silence.
    void startedPlaying(std::function<std::chrono::nanoseconds()> outputDelay);
    void batchIn(double bytesPerSecond);
    // Nothing more will be written; readers drain what is left.
    void finish();
    // Wakes and fails every reader now and later.
    void abort();

    // What read() returns when the next bytes are a join's (markJoin): nothing is read then, and
    // the read after it goes on past the join.
    static constexpr long joinReached = -2;

    // Blocks until data, the end or an abort. Returns the bytes read, 0 at the end, -1 when
    // aborted, joinReached at a join; a read stops short of a join. Each wait is bounded, so the
    // reader checks for an abort regularly.
    long read(std::uint8_t *destination, std::size_t size);

    // Blocks until at least `bytes` are buffered, or the end, an abort, or the deadline.
    void waitForFill(std::size_t bytes, std::chrono::steady_clock::time_point deadline);

    std::uint64_t written() const;
    std::uint64_t taken() const;
    std::size_t buffered() const;

  private:
    std::size_t resumeWritingAt() const REQUIRES(mutex_);
    // Ends a surge that has outlasted its bound.
    void settleSurgeLocked() REQUIRES(mutex_);
    void endSurgeLocked() REQUIRES(mutex_);
    void leaveOutOldestLocked(std::size_t bytes) REQUIRES(mutex_);
    // How much the output holds now.
    void measureOutput() EXCLUDES(mutex_);
    std::size_t surgeKeepsLocked() const REQUIRES(mutex_);

    mutable HandOffMutex mutex_;
    HandOffCondition changed_;
    std::deque<std::vector<std::uint8_t>> blocks_ GUARDED_BY(mutex_);
    // Where the joins are, in bytes written, oldest first.
    std::deque<std::uint64_t> joins_ GUARDED_BY(mutex_);
    std::size_t frontOffset_ GUARDED_BY(mutex_) = 0;
    std::size_t buffered_ GUARDED_BY(mutex_) = 0;
    std::size_t limit_ GUARDED_BY(mutex_) = 80000;
    unsigned resumePercent_ GUARDED_BY(mutex_) = 0;
    std::uint64_t written_ GUARDED_BY(mutex_) = 0;
    std::uint64_t taken_ GUARDED_BY(mutex_) = 0;
    bool finished_ GUARDED_BY(mutex_) = false;
    bool aborted_ GUARDED_BY(mutex_) = false;
    bool starved_ GUARDED_BY(mutex_) = false;
    std::optional<std::chrono::steady_clock::time_point> playingSince_ GUARDED_BY(mutex_);
    std::function<std::chrono::nanoseconds()> outputDelay_ GUARDED_BY(mutex_);
    // Measured once playing (batchIn): 0 before. How many bytes the listener is behind the
    // newest, and how many of those the output holds.
    double bytesPerSecond_ GUARDED_BY(mutex_) = 0;
    std::size_t listenerBehind_ GUARDED_BY(mutex_) = 0;
    std::size_t outputHolds_ GUARDED_BY(mutex_) = 0;
    // Since when the reader has waited on an empty buffer, until the next write.
    std::optional<std::chrono::steady_clock::time_point> dryFrom_ GUARDED_BY(mutex_);
    bool surging_ GUARDED_BY(mutex_) = false;
    bool leftOut_ GUARDED_BY(mutex_) = false;
    std::chrono::steady_clock::time_point surgeBound_ GUARDED_BY(mutex_){};
    bool writerWaiting_ GUARDED_BY(mutex_) = false;
    std::function<void()> roomCallback_ GUARDED_BY(mutex_);
};

} // namespace bass
