#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bass::net {

// Joins the audio of a stream's new connection to what its old one brought. A server greets a
// new listener with a burst of its most recent audio, the same bytes for every listener, so after
// a drop the new connection begins with audio that was already passed on: found at the end of
// what came last, that part is left out and the stream goes on exactly after it, nothing heard
// twice and nothing skipped. When no overlap is found (the outage outlasted the burst, the source
// restarted, the server sends no burst or other bytes), the new audio is passed on as it comes
// after a join, for the decoder to start afresh there.
class StreamSplice {
  public:
    using AudioSink = std::function<void(std::span<const std::uint8_t>)>;
    using JoinSink = std::function<void()>;
    using MetaSink = std::function<void(std::string_view)>;

    // How much of the last audio is kept to match a new connection against: more than the
    // largest burst servers are set up with (Icecast's is 64 KiB unless told).
    static constexpr std::size_t keptBytes = 256 * 1024;
    // The new connection's first bytes looked for in what was kept: long enough that a match is
    // no accident (about five MP3 frames at 128 kbps).
    static constexpr std::size_t keyBytes = 2048;
    // An overlap shorter than this is not trusted; the audio joins instead.
    static constexpr std::size_t minOverlapBytes = 512;

    // Metadata reaches onMeta in its place among the audio; of the blocks inside an overlap left
    // out, the latest comes where the new audio begins.
    StreamSplice(AudioSink onAudio, JoinSink onJoin, MetaSink onMeta);

    // The next audio comes from a new connection of the same stream.
    void reconnected();
    // Audio from the current connection: what continues the stream reaches onAudio, after
    // onJoin where it does not continue what came before.
    void feed(std::span<const std::uint8_t> data);
    // A metadata block from the current connection, after the audio fed so far.
    void feedMeta(std::string_view text);
    // Settles the overlap on what has come: a confirmed one is left out, else what the new
    // connection brought joins as it is. For a connection that has ended, or one that has brought
    // its burst and goes on at the stream's pace: an overlap still open then could only be
    // confirmed in real time, the listener hearing silence meanwhile.
    void stopMatching();
    // True while the new connection's start is held back to find its overlap.
    bool matching() const { return matching_; }

  private:
    struct Candidate {
        std::size_t overlap; // bytes of the new connection that repeat the end of what was kept
        std::size_t checked; // of those, how many agree so far
    };

    struct HeldMeta {
        std::size_t offset; // in pending_
        std::string text;
    };

    void pass(std::span<const std::uint8_t> data);
    // Passes pending_ from `from` on, with the metadata held among it.
    void passPending(std::size_t from);
    void keep(std::span<const std::uint8_t> data);
    void findCandidates();
    // Checks the candidates against what has come; true once the overlap is settled either way.
    bool settle();
    void join();

    AudioSink onAudio_;
    JoinSink onJoin_;
    MetaSink onMeta_;
    std::vector<std::uint8_t> kept_;
    std::vector<std::uint8_t> pending_;
    std::vector<HeldMeta> pendingMeta_;
    std::vector<Candidate> candidates_;
    bool matching_ = false;
    bool searched_ = false;
};

} // namespace bass::net
