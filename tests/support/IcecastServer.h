#pragma once

#include "ChildProcess.h"
#include "TempDir.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct IcecastMount {
    std::string mount = "/live.mp3";
    int frequency = 440;
    int bitrateKbps = 128;
    std::string name = "Dizod Evod Erizud";
    // ffmpeg's encoder, content type and muxer for the mount.
    std::string codec = "libmp3lame";
    std::string contentType = "audio/mpeg";
    std::string muxer = "mp3";
};

// A real Icecast on 127.0.0.1 with an ffmpeg source playing a sine tone as MP3 on each mount.
// The constructor returns once every mount is live or the start has failed (see ok()).
class IcecastServer {
  public:
    // Port 0 picks a free one.
    explicit IcecastServer(std::vector<IcecastMount> mounts, int burstSize = 65535,
                           std::uint16_t port = 0);
    ~IcecastServer();
    IcecastServer(const IcecastServer &) = delete;
    IcecastServer &operator=(const IcecastServer &) = delete;

    // False when icecast2 or ffmpeg is missing: the only reason for a test to skip.
    static bool installed();

    bool ok() const { return error_.empty(); }
    std::string error() const { return error_; }

    std::uint16_t port() const { return port_; }
    // http://127.0.0.1:<port><mount>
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
    int burstSize_;
    TempDir dir_{"dizod-icecast"};
    std::uint16_t port_ = 0;
    std::string sourcePassword_;
    std::string adminPassword_;
    ChildProcess icecast_;
    std::vector<ChildProcess> sources_;
    std::string error_;
};

} // namespace testsupport
