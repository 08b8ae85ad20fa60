/* The streaming engine's C API: internet radio streams (HTTP/ICY, PLS/M3U playlists, in-stream
 * metadata), decoded by libmpg123 and FFmpeg and played through PulseAudio, SDL2 or a silent
 * real-time device.
 *
 * Errors: a call that fails returns 0 (or all ones for a position, null for a text) and sets the
 * calling thread's last error, read with BASS_ErrorGetCode; a call that succeeds sets it to
 * BASS_OK. Calls with 0, a freed handle or after BASS_Free fail with BASS_ERROR_HANDLE or
 * BASS_ERROR_INIT and have no other effect. Each function's "Errors:" line lists the codes it can
 * set; besides those, any of them may fail with BASS_ERROR_MEM when memory runs out and with
 * BASS_ERROR_UNKNOWN when the system refuses something else (a thread that cannot start). All
 * functions may be called from any thread. */
#ifndef BASS_H
#define BASS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BASSVERSION 0x204
#define DW_ERROR 0xFFFFFFFFu

/* Error codes */
#define BASS_OK 0
#define BASS_ERROR_MEM 1
#define BASS_ERROR_FILEOPEN 2
#define BASS_ERROR_DRIVER 3
#define BASS_ERROR_HANDLE 5
#define BASS_ERROR_INIT 8
#define BASS_ERROR_ALREADY 14
#define BASS_ERROR_NOTAVAIL 37
#define BASS_ERROR_ILLPARAM 20
#define BASS_ERROR_DEVICE 23
#define BASS_ERROR_NONET 32
#define BASS_ERROR_TIMEOUT 40
#define BASS_ERROR_FILEFORM 41
#define BASS_ERROR_CODEC 44
#define BASS_ERROR_PROTOCOL 48
#define BASS_ERROR_DENIED 49
#define BASS_ERROR_ABORTED 100
#define BASS_ERROR_UNKNOWN -1

/* Config options */
/* Each option holds for the streams created after it is set; a value out of range is refused
 * with BASS_ERROR_ILLPARAM and changes nothing. */
/* ms to connect and to receive the headers, 100 to 600000, default 5000 */
#define BASS_CONFIG_NET_TIMEOUT 11
/* ms of audio held in the download buffer, 500 to 60000, default 5000 */
#define BASS_CONFIG_NET_BUFFER 12
/* percent of the buffer to fill before play and after running dry, 0 to 100, default 75 */
#define BASS_CONFIG_NET_PREBUF 15
/* a text "[user:pass@]host:port" of at most 1024 characters; "" = the system's settings; NULL = no
 * proxy (default) */
#define BASS_CONFIG_NET_PROXY 17
/* 1 = follow PLS and M3U playlists, 0 = refuse them with BASS_ERROR_FILEFORM (default) */
#define BASS_CONFIG_NET_PLAYLIST 21
/* Ours: a file of at most 4096 characters (UTF-8) where the stream address that each playlist
 * last named is kept across runs; its folder is created when missing; NULL = kept for the run
 * only (default). With BASS_CONFIG_NET_PLAYLIST on, a playlist's remembered address is asked for
 * beside the playlist's own request, a round trip sooner, and used only when the playlist names it
 * again; otherwise it is closed and the playlist followed as without it. A file that cannot be
 * read or is not well formed is ignored and replaced; one that cannot be written leaves the memory
 * for the run. */
#define BASS_CONFIG_NET_ADDRESS_FILE 100

/* BASS_StreamCreateURL flags */
#define BASS_STREAM_STATUS 0x800000 /* accepted; the download callback sees the audio data */

/* BASS_StreamGetFilePosition modes. Until a stream plays, its decoder takes only the bytes that
 * identify the format, so DOWNLOAD less CURRENT is nearly all that has come in. */
#define BASS_FILEPOS_CURRENT 0  /* audio bytes the decoder has taken */
#define BASS_FILEPOS_DOWNLOAD 1 /* audio bytes received (metadata excluded) */
#define BASS_FILEPOS_END 2      /* capacity of the download buffer in bytes */

/* BASS_ChannelGetTags types */
#define BASS_TAG_HTTP 3 /* status and header lines of an HTTP answer, each NUL-ended, "" ends */
#define BASS_TAG_ICY 4  /* the same for an answer that began with "ICY" */
#define BASS_TAG_META 5 /* the latest in-stream metadata text, e.g. "StreamTitle='...';" */

/* BASS_ChannelSetSync types */
#define BASS_SYNC_META 4
/* Ours in part: while the stream plays, data 0 once the output has taken no sound for a second
 * (the sound server or the device gone), then data 1 once it takes the sound again. */
#define BASS_SYNC_DEV_FAIL 14

/* Runs on the stream's download thread, once for each block of audio data as it arrives (in-stream
 * metadata removed), from within BASS_StreamCreateURL on. The buffer is valid only during the call.
 * It must return promptly and may call only BASS_ErrorGetCode, BASS_StreamGetFilePosition and
 * BASS_ChannelGetTags. user is the pointer given to BASS_StreamCreateURL: it must stay valid until
 * that call has failed, or until the stream is freed (BASS_StreamFree or BASS_Free returns). */
typedef void DOWNLOADPROC(const void *buffer, uint32_t length, void *user);

/* Runs on the engine's sync thread, one call at a time, in the order of the events, never while
 * the engine holds a lock that a call needs, with the sync's handle and the stream's. For
 * BASS_SYNC_META: once per new metadata text, with data 0; for BASS_SYNC_DEV_FAIL, with data 0 or
 * 1 as above. It may call any function but BASS_Free (which
 * then fails with BASS_ERROR_ILLPARAM); BASS_StreamFree and BASS_Free wait for a running call of
 * the stream's callbacks to return. user is the pointer given to BASS_ChannelSetSync: it must stay
 * valid until the stream is freed (BASS_StreamFree or BASS_Free returns). */
typedef void SYNCPROC(uint32_t handle, uint32_t channel, uint32_t data, void *user);

/* High 16 bits BASSVERSION. Errors: none; the last error is left as it was. */
uint32_t BASS_GetVersion(void);

/* device -1 or 1: the default output (PulseAudio or PipeWire's server, else SDL2); 0: no sound, a
 * clock that consumes the audio in real time. freq is the output rate, 8000 to 192000; the output
 * is stereo. win and clsid are not used. Errors: BASS_ERROR_DEVICE (device other than -1, 0, 1),
 * BASS_ERROR_ILLPARAM (freq), BASS_ERROR_ALREADY (not freed since the last BASS_Init),
 * BASS_ERROR_DRIVER (the default output cannot be opened). */
int BASS_Init(int device, uint32_t freq, uint32_t flags, void *win, const void *clsid);
/* Before or after BASS_Init. Errors: BASS_ERROR_ILLPARAM (an option other than the four numeric
 * ones above, or a value out of its range). */
int BASS_SetConfig(uint32_t option, uint32_t value);
/* BASS_CONFIG_NET_PROXY or BASS_CONFIG_NET_ADDRESS_FILE; the text is copied. Errors:
 * BASS_ERROR_ILLPARAM (another option, a proxy text over 1024 characters or a file name over
 * 4096). */
int BASS_SetConfigPtr(uint32_t option, const void *value);
/* Stops the output, aborts every download and connection attempt, frees every stream. A program
 * that ends without it (returning from main or calling exit) has it done at exit, unless exit is
 * called from one of the engine's own threads, whose work then simply ends with the process.
 * Errors: BASS_ERROR_INIT, BASS_ERROR_ILLPARAM (called from a callback, on the engine's own
 * thread, which it would have to wait for). */
int BASS_Free(void);
/* The calling thread's last error. Errors: none; the last error is left as it was. */
int BASS_ErrorGetCode(void);

/* Opens an http or https address (a playlist too, with BASS_CONFIG_NET_PLAYLIST on). Returns once
 * the answer's headers are in and the audio format is identified (and, with a pre-buffer share
 * above 0, once that share is downloaded), within the timeout per connection; the download goes
 * on in the background. When the connection later drops or stalls for longer than the timeout,
 * the engine connects again to the same address, pausing 0.5 s, then twice as long each time up
 * to 10 s, for as long as the stream exists. offset must be 0; flags are not used. proc may be
 * NULL.
 * Errors: BASS_ERROR_ILLPARAM (url NULL or over 8 KiB, offset not 0), BASS_ERROR_INIT,
 * BASS_ERROR_PROTOCOL (not an http or https address, a playlist with no such entry, a redirect to
 * another scheme), BASS_ERROR_NONET (host or proxy name not found), BASS_ERROR_FILEOPEN (connection
 * refused or reset, too many redirects, an HTTP status of 400 or more but those that follow),
 * BASS_ERROR_DENIED (status 401, 403 or 407), BASS_ERROR_TIMEOUT (no connection, headers or audio
 * within the timeout), BASS_ERROR_FILEFORM (not an HTTP or ICY answer, a header line over 8 KiB or
 * headers over 64 KiB, an empty body, a text page, a playlist with the playlist option off, over
 * 64 KiB or listing nothing, data that never decodes as audio), BASS_ERROR_CODEC (audio in a
 * format that no decoder here plays), BASS_ERROR_ABORTED (BASS_StreamAbortCreate or BASS_Free
 * during the call), BASS_ERROR_MEM, BASS_ERROR_UNKNOWN. */
uint32_t BASS_StreamCreateURL(const char *url, uint32_t offset, uint32_t flags, DOWNLOADPROC *proc,
                              void *user);
/* Makes every BASS_StreamCreateURL call still in progress, on any thread, fail at once with
 * BASS_ERROR_ABORTED. Streams already created are not touched. Errors: none; it always succeeds,
 * initialised or not. */
int BASS_StreamAbortCreate(void);
/* Ours: the program expects url to be opened soon (the pointer is over its button, say). Opens in
 * the background, and returns at once, the connections a BASS_StreamCreateURL of url would make
 * first: to its server (or the proxy) and, with BASS_CONFIG_NET_PLAYLIST on, to the server of the
 * stream address the playlist named last time. Nothing is sent on them: a create's requests go out
 * on them the moment it starts, and a create that finds one closed by its server meanwhile
 * connects anew. At most one per address; each is closed 10 s after it was opened unless a create
 * has taken it, and all of them by BASS_StreamDropPreconnects and BASS_Free. An https address's
 * TLS handshake is still made by the create. Errors: BASS_ERROR_ILLPARAM (url NULL or over 8 KiB),
 * BASS_ERROR_INIT, BASS_ERROR_PROTOCOL (not an http or https address). */
int BASS_StreamPreconnectURL(const char *url);
/* Ours: closes the connections that BASS_StreamPreconnectURL opened and no create has taken.
 * Errors: none; it always succeeds, initialised or not. */
int BASS_StreamDropPreconnects(void);
/* Errors: BASS_ERROR_INIT, BASS_ERROR_HANDLE, BASS_ERROR_ILLPARAM (from the stream's own
 * DOWNLOADPROC, which it would have to wait for). */
int BASS_StreamFree(uint32_t handle);
/* All ones on failure. Errors: BASS_ERROR_INIT, BASS_ERROR_HANDLE, BASS_ERROR_ILLPARAM (another
 * mode). */
uint64_t BASS_StreamGetFilePosition(uint32_t handle, uint32_t mode);
/* The text is the engine's: a metadata text stays valid until the stream is freed or 64 further
 * metadata changes have come, a header list until the stream is freed or it has reconnected 64
 * more times. Errors: BASS_ERROR_INIT, BASS_ERROR_HANDLE, BASS_ERROR_ILLPARAM (another type),
 * BASS_ERROR_NOTAVAIL (no such tag: no metadata yet, or the answer's list is of the other kind). */
const char *BASS_ChannelGetTags(uint32_t handle, uint32_t tags);
/* BASS_SYNC_META or BASS_SYNC_DEV_FAIL; param is not used. Returns the sync's handle, never 0 on
 * success.
 * Errors: BASS_ERROR_INIT, BASS_ERROR_HANDLE, BASS_ERROR_ILLPARAM (another type, or proc NULL). */
uint32_t BASS_ChannelSetSync(uint32_t handle, uint32_t type, uint64_t param, SYNCPROC *proc,
                             void *user);
/* Starts the output of the stream; restart is ignored for a live stream. Waits for the device to
 * start, within 5 s. A device lost later (the sound server ended, the device removed) is sought
 * again by itself, and meanwhile the stream plays on unheard, so that it is at live when the sound
 * comes back (BASS_SYNC_DEV_FAIL tells of both). Errors: BASS_ERROR_INIT, BASS_ERROR_HANDLE,
 * BASS_ERROR_DRIVER (the device cannot start: the sound server is gone, does not answer or
 * refuses the stream; the stream is then left ready to play, and a later call tries again). */
int BASS_ChannelPlay(uint32_t handle, int restart);

/* The volume of everything the engine plays, 0 (silent) to 1 (as decoded), linear in amplitude;
 * values outside are clamped. Through PulseAudio or PipeWire it is the sound server's volume of
 * the engine's stream (the one a desktop's sound settings show for the program), heard within a
 * few milliseconds. Through SDL2 and the no-sound device the engine applies it, ramped over a few
 * milliseconds so there is no click, and it is heard once the audio the device already holds has
 * played: through SDL2 up to about 0.2 s later. It holds for the process, before BASS_Init and
 * after BASS_Free too, and for every stream played later; the default is 1. A change made in the
 * desktop's sound settings is not seen here. Errors: BASS_ERROR_ILLPARAM (volume is NaN). */
int BASS_SetVolume(float volume);
/* The volume last set, 0 to 1. Errors: none; it always succeeds, initialised or not. */
float BASS_GetVolume(void);

#ifdef __cplusplus
}
#endif

#endif
