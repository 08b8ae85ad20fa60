#include "FuzzTarget.h"

#include "Bass.h"
#include "net/AnswerReader.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using bass::net::AnswerReader;
using bass::net::TransferEnd;
using Kind = AnswerReader::Kind;

constexpr std::array ends = {
    TransferEnd::Complete,     TransferEnd::Aborted,      TransferEnd::TimedOut,
    TransferEnd::HostNotFound, TransferEnd::NotHttp,      TransferEnd::ErrorStatus,
    TransferEnd::OutOfMemory,  TransferEnd::BrokenAnswer, TransferEnd::NoConnection,
};

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool isEngineCode(int code) {
    return code == BASS_ERROR_MEM || code == BASS_ERROR_FILEOPEN || code == BASS_ERROR_NONET ||
           code == BASS_ERROR_TIMEOUT || code == BASS_ERROR_FILEFORM ||
           code == BASS_ERROR_PROTOCOL || code == BASS_ERROR_DENIED || code == BASS_ERROR_ABORTED;
}

} // namespace

// Input: a flags byte (bit 0 allows playlists, bit 1 picks a .pls address, the rest how the
// transfer ends), a byte for the body's chunk size, two bytes of status code, then the answer:
// header lines up to the first empty one, each handed over with its line end, and the body in
// chunks of that size until the reader decides.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const bool allowPlaylist = (data[0] & 1) != 0;
    const std::string_view url =
        (data[0] & 2) != 0 ? "http://127.0.0.1/listen.pls" : "http://127.0.0.1/stream";
    const TransferEnd how = ends[(data[0] >> 2) % ends.size()];
    const std::size_t chunkSize = 1 + std::size_t{data[1]} * 67;
    const long status = (data[2] << 8 | data[3]) % 1000;
    std::string_view input(reinterpret_cast<const char *>(data + 4), size - 4);

    AnswerReader reader(allowPlaylist);
    for (bool blank = false; !blank && !input.empty();) {
        const auto end = input.find('\n');
        const auto length = end == std::string_view::npos ? input.size() : end + 1;
        const auto line = input.substr(0, length);
        blank = line == "\n" || line == "\r\n";
        reader.header(line);
        input.remove_prefix(length);
    }
    std::string fed;
    while (!input.empty() && reader.kind() == Kind::Undecided) {
        const auto chunk = input.substr(0, chunkSize);
        fed += chunk;
        input.remove_prefix(chunk.size());
        reader.body(chunk, url);
    }
    const Kind kind = reader.end(how, status, url);

    check(kind != Kind::Undecided);
    check(reader.end(how, status, url) == kind);
    switch (kind) {
    case Kind::Undecided:
        break;
    case Kind::Failed:
        check(isEngineCode(reader.error()));
        break;
    case Kind::Playlist: {
        const auto &entries = reader.playlistEntries();
        check(allowPlaylist && how == TransferEnd::Complete && reader.error() == BASS_OK);
        check(!entries.empty() && entries.size() <= 64);
        check(std::none_of(entries.begin(), entries.end(), [](const std::string &entry) {
            return entry.empty() || entry.find_first_of("\r\n") != std::string::npos;
        }));
        break;
    }
    case Kind::Audio:
        check(reader.error() == BASS_OK || isEngineCode(reader.error()));
        check(reader.metaint() <= 9'999'999);
        // Everything read before the decision is handed on, nothing else.
        check(reader.takeHeldAudio() == fed);
        break;
    }
    return 0;
}
