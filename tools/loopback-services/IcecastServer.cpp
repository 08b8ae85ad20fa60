/*
 * Runs a private Icecast server with one ffmpeg encoder per mount, all as child processes in a
 * directory of their own. The constructor does the whole start: it settles the port, writes the
 * configuration and playlists, starts Icecast, waits for it to accept connections, starts the
 * sources and waits until the mounts send audio. A step that fails leaves its reason in error_ and
 * the later steps are skipped. mounts_ and sources_ run in parallel, so one index names a mount
 * and its processes. Afterwards single sources can be stopped and started again, and titles set
 * through Icecast's admin interface.
 */
#include "IcecastServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <fstream>
#include <grp.h>
#include <memory>
#include <netinet/in.h>
#include <pwd.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace loopback {

namespace {

using Clock = std::chrono::steady_clock;
// Counted afresh for Icecast's start and for each mount's wait, so a start with three mounts may
// take about 60 s before it gives up.
constexpr auto startBound = std::chrono::seconds(15);
constexpr auto pollInterval = std::chrono::milliseconds(100);
// The time signal a source is asked for: longer than any run of the services.
constexpr int signalSeconds = 7 * 24 * 3600;

struct CurlDeleter {
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// The kernel picks a port nobody listens on; Icecast binds it a moment later.
std::uint16_t freePort(const std::string &host, std::string &error) {
    // The port field stays 0 from the initialisation, which makes bind choose a free port;
    // getsockname then reads back which one it was. A result of 0 means failure, with the reason
    // in error.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        error = "not an IPv4 address: \"" + host + "\"";
        return 0;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = sizeof address;
    const bool found = fd >= 0 &&
                       bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0;
    // The text is built before close, which could overwrite errno.
    if (!found) {
        error = "cannot find a free port on " + host + ": " + std::strerror(errno);
    }
    if (fd >= 0) {
        close(fd);
    }
    return found ? ntohs(address.sin_port) : 0;
}

// Joins four random 32-bit values, each as eight hex digits with leading zeros (42 gives
// 0000002a), into 32 characters. Hex digits need no escaping, and both the XML configuration and
// the source's URL take the password as it is.
std::string randomPassword() {
    std::random_device device;
    std::string password;
    for (int i = 0; i < 4; ++i) {
        char chunk[9];
        std::snprintf(chunk, sizeof chunk, "%08x", device());
        password += chunk;
    }
    return password;
}

// Goes through the text once, character by character, so the ampersands it adds are not escaped
// again. Apostrophes pass unchanged: the result fits element text and attributes in double quotes,
// not ones in single quotes.
std::string xmlEscaped(const std::string &text) {
    std::string result;
    for (char c : text) {
        switch (c) {
        case '&':
            result += "&amp;";
            break;
        case '<':
            result += "&lt;";
            break;
        case '>':
            result += "&gt;";
            break;
        case '"':
            result += "&quot;";
            break;
        default:
            result += c;
        }
    }
    return result;
}

// Taking 0 bytes of a non-empty piece makes libcurl end the transfer. A live stream has no end of
// its own, so a probe would otherwise run until its timeout.
size_t stopAtFirstBytes(char *, size_t, size_t count, void *received) {
    *static_cast<size_t *>(received) += count;
    return 0;
}

// True when the address answers 200 and sends body bytes.
bool serving(const std::string &url) {
    CurlHandle curl(curl_easy_init());
    if (!curl) {
        return false;
    }
    size_t received = 0;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, 1000L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 2000L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, stopAtFirstBytes);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &received);
    // The result is not looked at, because the good case ends in a write error, caused by
    // stopAtFirstBytes. The status and the byte count decide instead.
    curl_easy_perform(curl.get());
    long code = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &code);
    return code == 200 && received > 0;
}

bool accepting(const std::string &host, std::uint16_t port) {
    CurlHandle curl(curl_easy_init());
    if (!curl) {
        return false;
    }
    const std::string url = "http://" + host + ":" + std::to_string(port) + "/";
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    // Only the TCP connection is made and no request is sent, so this tells that the port listens
    // and nothing about the mounts.
    curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, 1000L);
    return curl_easy_perform(curl.get()) == CURLE_OK;
}

bool writeFile(const std::filesystem::path &path, const std::string &text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    return static_cast<bool>(file);
}

} // namespace

// port_ is read from the options_ member, since the parameter has been moved from by then;
// options_ must therefore stay declared before port_. The object exists even after a failed start,
// with the reason in error_.
IcecastServer::IcecastServer(std::vector<IcecastMount> mounts, IcecastOptions options)
    : mounts_(std::move(mounts)), options_(std::move(options)), port_(options_.port),
      sourcePassword_(randomPassword()), adminPassword_(randomPassword()) {
    if (mounts_.empty()) {
        error_ = "IcecastServer needs at least one mount";
        return;
    }
    for (const IcecastMount &mount : mounts_) {
        if (mount.mount.empty() || mount.mount.front() != '/') {
            error_ = "a mount starts with '/': \"" + mount.mount + "\"";
            return;
        }
    }
    if (!dir_.error().empty()) {
        error_ = dir_.error();
        return;
    }
    // Port 0 asks for a free one. When none is found port_ stays 0, which skips the whole chain
    // below and keeps the reason freePort gave.
    if (port_ == 0) {
        port_ = freePort(options_.host, error_);
    }
    // The order matters: Icecast reads the files prepareDirectory() writes, and the encoders
    // connect to a server that must be listening already.
    if (port_ != 0 && prepareDirectory() && startIcecast() && startSources()) {
        for (const IcecastMount &mount : mounts_) {
            if (!waitUntilLive(mount)) {
                break;
            }
        }
    }
}

IcecastServer::~IcecastServer() {
    // Sources first, so Icecast does not log them as failures while it shuts down.
    sources_.clear();
    icecast_.stop();
}

bool IcecastServer::installed() {
    return onPath("icecast2") && onPath("ffmpeg");
}

// True while Icecast and the sources that should be running are alive. A source stopped on purpose
// does not count against it, and one fed by a time signal needs both its processes.
bool IcecastServer::running() {
    if (!icecast_.running()) {
        return false;
    }
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        Source &source = sources_[i];
        const bool fed = mounts_[i].timeSignal.empty() || source.signal.running();
        if (!source.stopped && !(source.encoder.running() && fed)) {
            return false;
        }
    }
    return true;
}

std::string IcecastServer::mountUrl(const std::string &mount) const {
    return "http://" + options_.host + ":" + std::to_string(port_) + mount;
}

std::string IcecastServer::plsUrl() const {
    return mountUrl("/listen.pls");
}

// Fills the directory before Icecast starts: log and web directories, links to the stock pages,
// playlists and icecast.xml. Port and mounts must be settled by now, since their values go into
// these files.
bool IcecastServer::prepareDirectory() {
    namespace fs = std::filesystem;
    const fs::path root = dir_.path();
    std::error_code code;
    fs::create_directory(root / "log", code);
    if (!code) {
        fs::create_directory(root / "web", code);
    }
    // The stock status pages stay reachable next to the playlist.
    const fs::path stockWeb = "/usr/share/icecast2/web";
    // The stock entries are linked one by one into a web directory of our own, so playlists can be
    // added there without writing to the system's directory. Without a stock directory the step is
    // skipped.
    if (!code && fs::is_directory(stockWeb)) {
        for (const auto &entry : fs::directory_iterator(stockWeb, code)) {
            fs::create_symlink(entry.path(), root / "web" / entry.path().filename(), code);
            if (code) {
                break;
            }
        }
    }
    if (code) {
        error_ = "cannot prepare " + root.string() + ": " + code.message();
        return false;
    }

    const IcecastMount &first = mounts_.front();
    // Builds a playlist of one entry, whose length of -1 marks a stream without an end. The
    // relays' playlists carry the first mount's name too.
    const auto playlist = [&](const std::string &entry) {
        return "[playlist]\nNumberOfEntries=1\nFile1=" + entry + "\nTitle1=" + first.name +
               "\nLength1=-1\nVersion=2\n";
    };
    const std::string port = std::to_string(port_);
    const auto listenSocket = [&](const std::string &address) {
        return "<listen-socket><port>" + port + "</port><bind-address>" + xmlEscaped(address) +
               "</bind-address></listen-socket>\n";
    };
    std::string sockets = listenSocket(options_.host);
    std::string aliases;
    // Gives each relay a further listen socket on the same port and a playlist of its own, the
    // first being listen-relay-1.pls. The alias is bound to the relay's address, so a client
    // asking there for /listen.pls gets the relay's entry, while the main address serves the plain
    // file.
    for (std::size_t i = 0; i < options_.relays.size(); ++i) {
        const IcecastRelay &relay = options_.relays[i];
        const std::string file = "listen-relay-" + std::to_string(i + 1) + ".pls";
        if (!writeFile(root / "web" / file, playlist(relay.entry))) {
            error_ = "cannot write " + (root / "web" / file).string();
            return false;
        }
        sockets += listenSocket(relay.address);
        aliases += "<alias source=\"/listen.pls\" destination=\"/" + file + "\" bind-address=\"" +
                   xmlEscaped(relay.address) + "\"/>";
    }

    // The queue holds every burst asked for, with room to spare.
    const int queueSize = std::max(524288, 2 * options_.burstSize);
    // The source limit is exactly the number of mounts. The source password here must be the one
    // startSource() puts into ffmpeg's URL, and the admin password the one setTitle() logs in
    // with. Texts that come from options or paths are escaped; numbers and the hex passwords need
    // none.
    const std::string config =
        "<icecast>\n"
        "<location>loopback</location><admin>tests@127.0.0.1</admin>\n"
        "<limits><clients>" +
        std::to_string(options_.clients) + "</clients><sources>" + std::to_string(mounts_.size()) +
        "</sources><queue-size>" + std::to_string(queueSize) +
        "</queue-size><burst-on-connect>1</burst-on-connect><burst-size>" +
        std::to_string(options_.burstSize) +
        "</burst-size></limits>\n"
        "<authentication><source-password>" +
        sourcePassword_ + "</source-password><admin-user>admin</admin-user><admin-password>" +
        adminPassword_ +
        "</admin-password></authentication>\n"
        "<hostname>" +
        xmlEscaped(options_.host) + "</hostname>\n" + sockets + "<paths><basedir>" +
        xmlEscaped(root.string()) + "</basedir><logdir>" + xmlEscaped((root / "log").string()) +
        "</logdir><webroot>" + xmlEscaped((root / "web").string()) +
        "</webroot><adminroot>/usr/share/icecast2/admin</adminroot>" + aliases +
        "</paths>\n"
        "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>" +
        std::to_string(options_.logLevel) +
        "</loglevel></logging>\n"
        "<security><chroot>0</chroot></security>\n"
        "</icecast>\n";

    if (!writeFile(root / "web" / "listen.pls", playlist(mountUrl(first.mount))) ||
        !writeFile(root / "icecast.xml", config)) {
        error_ = "cannot write the Icecast configuration in " + root.string();
        return false;
    }

    // Running as root, Icecast runs as icecast2 (see startIcecast) and must own its files.
    if (geteuid() == 0) {
        const passwd *user = getpwnam("icecast2");
        const group *icecastGroup = getgrnam("icecast");
        if (user == nullptr || icecastGroup == nullptr) {
            error_ = "running as root needs the user icecast2 and the group icecast";
            return false;
        }
        // lchown changes a link itself, where chown would follow the links in web and change the
        // owner of the system's stock pages. The iterator does not visit root, hence the call
        // before the loop. This has to come after the last file is written, or that file would
        // stay root's.
        bool owned = lchown(root.c_str(), user->pw_uid, icecastGroup->gr_gid) == 0;
        for (const auto &entry : fs::recursive_directory_iterator(root, code)) {
            owned = owned && lchown(entry.path().c_str(), user->pw_uid, icecastGroup->gr_gid) == 0;
        }
        if (!owned || code) {
            error_ = "cannot hand " + root.string() + " to icecast2:icecast";
            return false;
        }
    }
    return true;
}

// Returns true once Icecast accepts connections, not merely when its process exists, so sources
// can connect right after.
bool IcecastServer::startIcecast() {
    const std::filesystem::path root = dir_.path();
    std::vector<std::string> argv = {"icecast2", "-c", (root / "icecast.xml").string()};
    // Icecast refuses to run as root. Its own switch to another user would also clear the
    // signal that ends it with this process, so setpriv switches first and sets the signal after.
    if (geteuid() == 0) {
        // setpriv replaces itself with icecast2 instead of starting a child, so icecast_ still
        // tracks and signals the server's own process.
        argv.insert(argv.begin(), {"setpriv", "--reuid=icecast2", "--regid=icecast",
                                   "--clear-groups", "--pdeathsig=KILL", "--"});
    }
    if (!icecast_.start(argv, (root / "icecast.out").string())) {
        error_ = failure("icecast2 did not start");
        return false;
    }
    const auto deadline = Clock::now() + startBound;
    while (Clock::now() < deadline) {
        // Looked at before the port, so a server that ends, over a bad configuration for example,
        // is reported at once and not after the full 15 s.
        if (!icecast_.running()) {
            error_ = failure("icecast2 ended during start-up");
            return false;
        }
        if (accepting(options_.host, port_)) {
            return true;
        }
        std::this_thread::sleep_for(pollInterval);
    }
    error_ = failure("icecast2 did not listen on port " + std::to_string(port_) + " within " +
                     std::to_string(startBound.count()) + " s");
    return false;
}

bool IcecastServer::startSources() {
    // The common zero of the time signals: startSource() hands each one its distance from here, so
    // a source started again later joins at the current position and not at the beginning.
    started_ = Clock::now();
    // Sized once before the first start, so index i is valid for each mount and failure() can
    // report on all of them, even when an early one fails.
    sources_.resize(mounts_.size());
    for (std::size_t i = 0; i < mounts_.size(); ++i) {
        if (!startSource(i)) {
            return false;
        }
    }
    return true;
}

// Starts the processes of one mount, at first and again after a stop: the time signal if there is
// one, then ffmpeg reading it or a sine tone. It does not wait for the stream to be live;
// waitUntilLive() does.
bool IcecastServer::startSource(std::size_t index) {
    const std::filesystem::path root = dir_.path();
    const IcecastMount &mount = mounts_[index];
    Source &source = sources_[index];
    const std::string number = std::to_string(index);
    std::vector<std::string> input;
    if (mount.timeSignal.empty()) {
        input = {"-f", "lavfi", "-i",
                 "sine=frequency=" + std::to_string(mount.frequency) +
                     ":sample_rate=" + std::to_string(mount.sampleRate)};
    } else {
        // The signal reaches ffmpeg through a named pipe, since a child's own output goes to its
        // log. Each end's open waits for the other's, in the children, never here.
        const std::filesystem::path pipe = root / ("signal-" + number + ".pcm");
        // The pipe outlasts a stopped source, so a restart finds it and uses it again; mkfifo
        // would fail on an existing path.
        if (!std::filesystem::exists(pipe) && mkfifo(pipe.c_str(), 0600) != 0) {
            error_ = "cannot make " + pipe.string() + ": " + std::strerror(errno);
            return false;
        }
        // Raw PCM carries no header, so the options before -i state its format: 16-bit
        // little-endian, 44100 Hz, stereo. The -ar after the input belongs to the output and
        // resamples to the mount's rate.
        input = {"-f", "s16le", "-ar",         "44100", "-ac",
                 "2",  "-i",    pipe.string(), "-ar",   std::to_string(mount.sampleRate)};
        // A source started 12.5 s after started_ gets "12.500".
        char at[32];
        std::snprintf(at, sizeof at, "%.3f",
                      std::chrono::duration<double>(Clock::now() - started_).count());
        // After sh -c and its script, the first argument becomes $0, the pipe, and the rest become
        // $@, the program with its arguments. Passed this way, paths need no shell quoting. exec
        // puts the program in the shell's place, so source.signal tracks and stops the program
        // itself.
        const std::vector<std::string> signalArgv = {
            "sh",  "-c",        "exec \"$@\" >\"$0\"",         pipe.string(), mount.timeSignal,
            "pcm", "--seconds", std::to_string(signalSeconds), "--start",     at};
        if (!source.signal.start(signalArgv, (root / ("signal-" + number + ".out")).string())) {
            error_ = failure("the time signal did not start for " + mount.mount);
            return false;
        }
    }
    // With -re ffmpeg reads its input at its natural speed. Without it the sine tone, which has no
    // end, would be encoded and sent as fast as the machine can.
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-re"};
    argv.insert(argv.end(), input.begin(), input.end());
    const std::vector<std::string> output = {"-ac",
                                             "2",
                                             "-c:a",
                                             mount.codec,
                                             "-b:a",
                                             std::to_string(mount.bitrateKbps) + "k",
                                             "-content_type",
                                             mount.contentType,
                                             "-ice_name",
                                             mount.name,
                                             "-f",
                                             mount.muxer,
                                             "icecast://source:" + sourcePassword_ + "@" +
                                                 options_.host + ":" + std::to_string(port_) +
                                                 mount.mount};
    argv.insert(argv.end(), output.begin(), output.end());
    if (!source.encoder.start(argv, (root / ("ffmpeg-" + number + ".out")).string())) {
        error_ = failure("ffmpeg did not start for " + mount.mount);
        return false;
    }
    // Cleared only when the processes have started; from here on running() expects them to be
    // alive.
    source.stopped = false;
    return true;
}

// Polls until the mount sends audio. running() looks at the whole server, so the end of another
// mount's source also ends this wait. One probe may take 2 s, so the wait can run a little past
// the 15 s.
bool IcecastServer::waitUntilLive(const IcecastMount &mount) {
    const auto deadline = Clock::now() + startBound;
    while (!serving(mountUrl(mount.mount))) {
        if (!running()) {
            error_ = failure("a process ended before " + mount.mount + " was live");
            return false;
        }
        if (Clock::now() >= deadline) {
            error_ = failure(mount.mount + " was not live within " +
                             std::to_string(startBound.count()) + " s");
            return false;
        }
        std::this_thread::sleep_for(pollInterval);
    }
    return true;
}

// An unknown mount gives mounts_.size(), which callers must check before they use the index. Of
// equal mounts the first is found.
std::size_t IcecastServer::indexOf(const std::string &mount) const {
    const auto found = std::find_if(mounts_.begin(), mounts_.end(),
                                    [&](const IcecastMount &m) { return m.mount == mount; });
    return static_cast<std::size_t>(found - mounts_.begin());
}

// Returns an empty text on success and the reason otherwise. ok() is asked before sources_ is
// touched, because a constructor that gave up early leaves it empty.
std::string IcecastServer::stopSource(const std::string &mount) {
    const std::size_t index = indexOf(mount);
    if (!ok() || index == mounts_.size()) {
        return "no such mount: " + mount;
    }
    Source &source = sources_[index];
    if (source.stopped) {
        return mount + "'s source is stopped already";
    }
    // From here running() no longer takes the ended processes for a failure of the server.
    source.stopped = true;
    source.encoder.stop();
    source.signal.stop();
    return {};
}

std::string IcecastServer::startSource(const std::string &mount) {
    const std::size_t index = indexOf(mount);
    if (!ok() || index == mounts_.size()) {
        return "no such mount: " + mount;
    }
    if (!sources_[index].stopped) {
        return mount + "'s source is running";
    }
    // A failure here is the source's alone: the server goes on without it.
    if (!startSource(index) || !waitUntilLive(mounts_[index])) {
        // Takes the reason out and leaves error_ empty in one step. Only the first line is
        // returned, such as "/a was not live within 15 s", since failure() adds the processes'
        // logs below it; a reason without a line break is returned whole.
        const std::string reason = std::exchange(error_, {});
        stopSource(mount);
        return reason.substr(0, reason.find('\n'));
    }
    return {};
}

// Puts what on the first line, which startSource() relies on when it cuts the text there. Below it
// come the state and last output of Icecast, the end of its error log, and the same for the
// sources set up so far.
std::string IcecastServer::failure(const std::string &what) const {
    const std::filesystem::path root = dir_.path();
    std::string text =
        what + "\nicecast: " + icecast_.story() + fileTail((root / "log" / "error.log").string());
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        text += "\nsource of " + mounts_[i].mount + ": " + sources_[i].encoder.story();
        if (!mounts_[i].timeSignal.empty()) {
            text += "\ntime signal of " + mounts_[i].mount + ": " + sources_[i].signal.story();
        }
    }
    return text;
}

bool IcecastServer::setTitle(const std::string &mount, const std::string &title) {
    CurlHandle curl(curl_easy_init());
    if (!curl || !ok()) {
        return false;
    }
    // Percent-encodes a query value, so "A & B" becomes "A%20%26%20B"; a bare ampersand would end
    // the song parameter early. curl allocates the result, so it is copied and then released with
    // curl_free, which accepts null.
    const auto escaped = [&](const std::string &text) {
        char *raw = curl_easy_escape(curl.get(), text.c_str(), static_cast<int>(text.size()));
        std::string result = raw != nullptr ? raw : "";
        curl_free(raw);
        return result;
    };
    const std::string url = mountUrl("/admin/metadata?mount=" + escaped(mount) +
                                     "&mode=updinfo&song=" + escaped(title));
    const std::string credentials = "admin:" + adminPassword_;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl.get(), CURLOPT_USERPWD, credentials.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, 2000L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 5000L);
    // Takes the answer's body and drops it, as libcurl would otherwise print it to stdout. The
    // plus turns the lambda into a plain function pointer, which the variadic curl_easy_setopt
    // needs.
    curl_easy_setopt(
        curl.get(), CURLOPT_WRITEFUNCTION,
        +[](char *, size_t, size_t count, void *) { return count; });
    long code = 0;
    // A finished transfer is not enough, since curl also reports success for answers such as 401
    // or 404; only status 200 counts.
    return curl_easy_perform(curl.get()) == CURLE_OK &&
           curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == 200;
}

} // namespace loopback
