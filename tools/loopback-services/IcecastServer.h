#pragma once

#include "ChildProcess.h"
#include "TempDir.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace loopback {

struct IcecastMount {
    std::string mount = "/live.mp3";
    int frequency = 440;
    int bitrateKbps = 128;
    std::string name = "Dizod Evod Erizud";
    // ffmpeg's encoder, content type and muxer for the mount.
    std::string codec = "libmp3lame";
    std::string contentType = "audio/mpeg";
    std::string muxer = "mp3";
    int sampleRate = 44100;
    // Empty: a sine tone of `frequency`. Otherwise the program that writes the time signal (its
    // "pcm" command, raw 16-bit stereo at 44100 Hz), played instead of the tone.
    std::string timeSignal = {};
};

// A further address Icecast listens on, at the same port, whose listen.pls names `entry` instead
// of the first mount: the way in for a proxy that stands in front of it as a far station.
struct IcecastRelay {
    std::string address;
    std::string entry;
};

struct IcecastOptions {
    std::string host = "127.0.0.1";
    // 0 picks a free one.
    std::uint16_t port = 0;
    int burstSize = 65535;
    int clients = 100;
    // Of Icecast's error log: 1 errors, 2 warnings, 3 information, 4 debugging.
    int logLevel = 3;
    std::vector<IcecastRelay> relays = {};
};

// A real Icecast on a loopback address with an ffmpeg source playing a sine tone, or the time
// signal, on each mount. The constructor returns once every mount is live or the start has failed
// (see ok()).
class IcecastServer {
  public:
    explicit IcecastServer(std::vector<IcecastMount> mounts, IcecastOptions options = {});
    ~IcecastServer();
    IcecastServer(const IcecastServer &) = delete;
    IcecastServer &operator=(const IcecastServer &) = delete;

    // False when icecast2 or ffmpeg is missing: the only reason for a test to skip.
    static bool installed();

    bool ok() const { return error_.empty(); }
    std::string error() const { return error_; }
    // False once Icecast or a source has ended, but for a source stopped with stopSource().
    bool running();

    std::uint16_t port() const { return port_; }
    const std::string &adminPassword() const { return adminPassword_; }
    // http://<host>:<port><mount>
    std::string mountUrl(const std::string &mount) const;
    // A PLS playlist served by Icecast itself that names the first mount.
    std::string plsUrl() const;

    // Sets the mount's stream title (UTF-8) through Icecast's admin interface.
    bool setTitle(const std::string &mount, const std::string &title);

    // The moment the sources started: the time signal's station time 0.
    std::chrono::steady_clock::time_point started() const { return started_; }
    // Ends the mount's source, as a station's encoder that goes away: Icecast drops the mount's
    // listeners and answers 404 until the source is started again. Empty on success, the reason
    // otherwise.
    std::string stopSource(const std::string &mount);
    // Starts a stopped source again, a time signal at the station time the clock has reached since
    // started(), as a live station's would; returns once the mount serves again, within a bound.
    std::string startSource(const std::string &mount);

  private:
    // A mount's source: ffmpeg, and for the time signal the program that feeds it.
    // The encoder is declared last, so that it ends first.
    struct Source {
        ChildProcess signal;
        ChildProcess encoder;
        bool stopped = false;
    };

    bool prepareDirectory();
    bool startIcecast();
    bool startSources();
    bool startSource(std::size_t index);
    bool waitUntilLive(const IcecastMount &mount);
    std::size_t indexOf(const std::string &mount) const;
    std::string failure(const std::string &what) const;

    std::vector<IcecastMount> mounts_;
    IcecastOptions options_;
    TempDir dir_{"dizod-icecast"};
    std::uint16_t port_ = 0;
    std::string sourcePassword_;
    std::string adminPassword_;
    ChildProcess icecast_;
    std::vector<Source> sources_;
    std::chrono::steady_clock::time_point started_;
    std::string error_;
};

} // namespace loopback
