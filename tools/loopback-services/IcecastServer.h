#pragma once

#include "ChildProcess.h"
#include "TempDir.h"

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

// A real Icecast on a loopback address with an ffmpeg source playing a sine tone on each mount.
// The constructor returns once every mount is live or the start has failed (see ok()).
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
    // False once Icecast or a source has ended.
    bool running();

    std::uint16_t port() const { return port_; }
    const std::string &adminPassword() const { return adminPassword_; }
    // http://<host>:<port><mount>
    std::string mountUrl(const std::string &mount) const;
    // A PLS playlist served by Icecast itself that names the first mount.
    std::string plsUrl() const;

    // Sets the mount's stream title (UTF-8) through Icecast's admin interface.
    bool setTitle(const std::string &mount, const std::string &title);

  private:
    bool prepareDirectory();
    bool startIcecast();
    bool startSources();
    bool waitUntilLive();
    std::string failure(const std::string &what) const;

    std::vector<IcecastMount> mounts_;
    IcecastOptions options_;
    TempDir dir_{"dizod-icecast"};
    std::uint16_t port_ = 0;
    std::string sourcePassword_;
    std::string adminPassword_;
    ChildProcess icecast_;
    std::vector<ChildProcess> sources_;
    std::string error_;
};

} // namespace loopback
