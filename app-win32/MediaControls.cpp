#include "MediaControls.h"

#include <eventtoken.h>
#include <inspectable.h>
#include <roapi.h>
#include <shlwapi.h>
#include <winstring.h>

#include <atomic>
#include <optional>

// Windows.Media's interfaces, which MinGW-w64's headers lack. A vtable is its methods in their
// published order, so each list follows that order exactly, up to the last method called here;
// the methods after it are left out.
namespace windows_media {

enum class MediaPlaybackStatus : INT32 { Closed, Changing, Stopped, Playing, Paused };
enum class MediaPlaybackType : INT32 { Unknown, Music, Video, Image };
enum class SystemMediaTransportControlsButton : INT32 {
    Play,
    Pause,
    Stop,
    Record,
    FastForward,
    Rewind,
    Next,
    Previous,
    ChannelUp,
    ChannelDown
};

// {6bbf0c59-d0a0-4d26-92a0-f978e1d18e7b}
struct IMusicDisplayProperties : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Title(HSTRING *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Title(HSTRING value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AlbumArtist(HSTRING *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AlbumArtist(HSTRING value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Artist(HSTRING *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Artist(HSTRING value) = 0;
};

// {8abbc53e-fa55-4ecf-ad8e-c984e5dd1550}. The thumbnail, the file and the asynchronous operation
// are runtime objects not declared here: IInspectable stands for them.
struct ISystemMediaTransportControlsDisplayUpdater : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Type(MediaPlaybackType *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Type(MediaPlaybackType value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AppMediaId(HSTRING *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AppMediaId(HSTRING value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Thumbnail(IInspectable **value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Thumbnail(IInspectable *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MusicProperties(IMusicDisplayProperties **value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_VideoProperties(IInspectable **value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ImageProperties(IInspectable **value) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyFromFileAsync(MediaPlaybackType type,
                                                        IInspectable *source,
                                                        IInspectable **operation) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearAll() = 0;
    virtual HRESULT STDMETHODCALLTYPE Update() = 0;
};

// {b7f47116-a56f-4dc8-9e11-92031f4a87c2}
struct ISystemMediaTransportControlsButtonPressedEventArgs : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_Button(SystemMediaTransportControlsButton *value) = 0;
};

struct ISystemMediaTransportControls;

// The delegate TypedEventHandler<SystemMediaTransportControls, ButtonPressedEventArgs>: IUnknown's
// methods, then Invoke. Its IID is derived from the two classes' names and default interfaces, as
// for every instance of a generic interface.
struct IButtonPressedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE
    Invoke(ISystemMediaTransportControls *sender,
           ISystemMediaTransportControlsButtonPressedEventArgs *args) = 0;
};
constexpr GUID IID_IButtonPressedHandler = {
    0x0557e996, 0x7b23, 0x5bae, {0xaa, 0x81, 0xea, 0x0d, 0x67, 0x11, 0x43, 0xa4}};

struct ISystemMediaTransportControls : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_PlaybackStatus(MediaPlaybackStatus *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_PlaybackStatus(MediaPlaybackStatus value) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    get_DisplayUpdater(ISystemMediaTransportControlsDisplayUpdater **value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SoundLevel(INT32 *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsEnabled(boolean *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsEnabled(boolean value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsPlayEnabled(boolean *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsPlayEnabled(boolean value) = 0;
    // Stop before Pause, as published.
    virtual HRESULT STDMETHODCALLTYPE get_IsStopEnabled(boolean *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsStopEnabled(boolean value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsPauseEnabled(boolean *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsPauseEnabled(boolean value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsRecordEnabled(boolean *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsRecordEnabled(boolean value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsFastForwardEnabled(boolean *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsFastForwardEnabled(boolean value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsRewindEnabled(boolean *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsRewindEnabled(boolean value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsPreviousEnabled(boolean *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsPreviousEnabled(boolean value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsNextEnabled(boolean *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsNextEnabled(boolean value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsChannelUpEnabled(boolean *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsChannelUpEnabled(boolean value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsChannelDownEnabled(boolean *value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsChannelDownEnabled(boolean value) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ButtonPressed(IButtonPressedHandler *handler,
                                                        EventRegistrationToken *token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ButtonPressed(EventRegistrationToken token) = 0;
};
constexpr GUID IID_ISystemMediaTransportControls = {
    0x99fa3ff4, 0x1742, 0x42a6, {0x90, 0x2e, 0x08, 0x7d, 0x41, 0xf9, 0x65, 0xec}};

// {857309dc-3fbf-4e7d-986f-ef3b1a07a964}: the factory of Windows.Storage.Streams'
// RandomAccessStreamReference. The file, the address, the stream and the reference are runtime
// objects not declared here: IInspectable stands for them.
struct IRandomAccessStreamReferenceStatics : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateFromFile(IInspectable *file,
                                                     IInspectable **reference) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFromUri(IInspectable *uri,
                                                    IInspectable **reference) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFromStream(IInspectable *stream,
                                                       IInspectable **reference) = 0;
};
constexpr GUID IID_IRandomAccessStreamReferenceStatics = {
    0x857309dc, 0x3fbf, 0x4e7d, {0x98, 0x6f, 0xef, 0x3b, 0x1a, 0x07, 0xa9, 0x64}};
// Windows.Storage.Streams.IRandomAccessStream.
constexpr GUID IID_IRandomAccessStream = {
    0x905a0fe1, 0xbc53, 0x11df, {0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86, 0xda}};
// shcore.dll's CreateRandomAccessStreamOverStream, with BSOS_DEFAULT (0) for its options.
using CreateRandomAccessStreamOverStreamFunction = HRESULT WINAPI(IStream *stream, INT32 options,
                                                                  REFIID riid, void **object);

// The activation factory's way to the controls of a desktop window.
struct ISystemMediaTransportControlsInterop : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetForWindow(HWND appWindow, REFIID riid,
                                                   void **mediaTransportControl) = 0;
};
constexpr GUID IID_ISystemMediaTransportControlsInterop = {
    0xddb0472d, 0xc911, 0x4a1f, {0x86, 0xd9, 0xdc, 0x3d, 0x71, 0xa9, 0x5f, 0x5a}};

} // namespace windows_media

using namespace windows_media;

namespace {

// Called on a thread of the system's pool: it only posts the button to the window. It holds no
// more than the window's handle, so a press still on its way after the controls are gone posts to
// a window that may no longer be there, which PostMessageW survives.
class TButtonHandler final : public IButtonPressedHandler {
  public:
    explicit TButtonHandler(HWND window) : window_(window) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
        if (object == nullptr)
            return E_POINTER;
        // Agile: the system calls it on its own threads instead of marshalling each press back
        // to the window's apartment.
        if (iid == __uuidof(IUnknown) || iid == IID_IButtonPressedHandler ||
            iid == __uuidof(IAgileObject)) {
            *object = static_cast<IButtonPressedHandler *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE
    Invoke(ISystemMediaTransportControls *,
           ISystemMediaTransportControlsButtonPressedEventArgs *args) override {
        if (args == nullptr)
            return E_INVALIDARG;
        SystemMediaTransportControlsButton pressed{};
        const HRESULT result = args->get_Button(&pressed);
        if (FAILED(result))
            return result;
        switch (pressed) {
        case SystemMediaTransportControlsButton::Play:
            return Post(form::MediaVerb::Play);
        case SystemMediaTransportControlsButton::Pause:
            return Post(form::MediaVerb::Pause);
        case SystemMediaTransportControlsButton::Stop:
            return Post(form::MediaVerb::Stop);
        default:
            return S_OK;
        }
    }

  private:
    HRESULT Post(form::MediaVerb verb) {
        return PostMessageW(window_, WM_MEDIA_BUTTON, static_cast<WPARAM>(verb), 0)
                   ? S_OK
                   : HRESULT_FROM_WIN32(GetLastError());
    }

    std::atomic<ULONG> references_{1};
    const HWND window_;
};

template <class Function> Function *Find(HMODULE module, const char *name) {
    // Through void (*)(), which GCC lets stand for any function type.
    return reinterpret_cast<Function *>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

} // namespace

// Everything Attach obtained, given back in reverse order when it ends, so that a failure at any
// step of Attach releases what the steps before it obtained.
//
// The Windows Runtime's functions are looked up in combase.dll rather than imported: an import
// would keep the program from starting where they are missing, and the controls are worth less
// than the player.
struct TMediaControls::TSession {
    TSession() = default;
    TSession(const TSession &) = delete;
    TSession &operator=(const TSession &) = delete;

    ~TSession() {
        if (buttonPressed)
            controls->remove_ButtonPressed(*buttonPressed);
        if (thumbnail != nullptr)
            thumbnail->Release();
        if (music != nullptr)
            music->Release();
        if (updater != nullptr)
            updater->Release();
        if (controls != nullptr)
            controls->Release();
        if (shcore != nullptr)
            FreeLibrary(shcore);
        if (combase != nullptr)
            FreeLibrary(combase);
    }

    // Runs use with text as an HSTRING, which lives only as long as the call.
    template <class Use> HRESULT WithString(const std::wstring &text, const Use &use) const {
        HSTRING string = nullptr;
        HRESULT result = createString(text.c_str(), static_cast<UINT32>(text.size()), &string);
        if (SUCCEEDED(result)) {
            result = use(string);
            deleteString(string);
        }
        return result;
    }

    // The overlay's picture: a PNG among `module`'s resources, read from memory through a stream
    // reference. Without it the overlay shows the program's icon.
    void SetThumbnail(HMODULE module, const wchar_t *name) {
        HRSRC found = FindResourceW(module, name, RT_RCDATA);
        HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
        const auto *bytes =
            static_cast<const BYTE *>(loaded != nullptr ? LockResource(loaded) : nullptr);
        shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        auto *overStream = shcore != nullptr ? Find<CreateRandomAccessStreamOverStreamFunction>(
                                                   shcore, "CreateRandomAccessStreamOverStream")
                                             : nullptr;
        if (bytes == nullptr || overStream == nullptr)
            return;
        IStream *memory = SHCreateMemStream(bytes, SizeofResource(module, found));
        IInspectable *stream = nullptr;
        IRandomAccessStreamReferenceStatics *references = nullptr;
        if (memory != nullptr &&
            SUCCEEDED(overStream(memory, 0, IID_IRandomAccessStream,
                                 reinterpret_cast<void **>(&stream))) &&
            SUCCEEDED(WithString(L"Windows.Storage.Streams.RandomAccessStreamReference",
                                 [&](HSTRING className) {
                                     return getActivationFactory(
                                         className, IID_IRandomAccessStreamReferenceStatics,
                                         reinterpret_cast<void **>(&references));
                                 })) &&
            SUCCEEDED(references->CreateFromStream(stream, &thumbnail)))
            updater->put_Thumbnail(thumbnail);
        if (references != nullptr)
            references->Release();
        if (stream != nullptr)
            stream->Release();
        if (memory != nullptr)
            memory->Release();
    }

    HMODULE combase = nullptr;
    HMODULE shcore = nullptr;
    decltype(RoGetActivationFactory) *getActivationFactory = nullptr;
    decltype(WindowsCreateString) *createString = nullptr;
    decltype(WindowsDeleteString) *deleteString = nullptr;
    ISystemMediaTransportControls *controls = nullptr;
    ISystemMediaTransportControlsDisplayUpdater *updater = nullptr;
    IMusicDisplayProperties *music = nullptr;
    IInspectable *thumbnail = nullptr;
    std::optional<EventRegistrationToken> buttonPressed;
};

std::optional<form::MediaVerb> MediaKey(LPARAM appCommand) {
    switch (GET_APPCOMMAND_LPARAM(appCommand)) {
    case APPCOMMAND_MEDIA_PLAY_PAUSE:
        return form::MediaVerb::PlayPause;
    case APPCOMMAND_MEDIA_PLAY:
        return form::MediaVerb::Play;
    case APPCOMMAND_MEDIA_PAUSE:
        return form::MediaVerb::Pause;
    case APPCOMMAND_MEDIA_STOP:
        return form::MediaVerb::Stop;
    default:
        return std::nullopt;
    }
}

TMediaControls::TMediaControls() = default;

TMediaControls::~TMediaControls() = default;

bool TMediaControls::Attach(HWND window, const wchar_t *logo) {
    auto session = std::make_unique<TSession>();
    TSession &s = *session;
    s.combase = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (s.combase == nullptr)
        return false;
    s.getActivationFactory =
        Find<decltype(RoGetActivationFactory)>(s.combase, "RoGetActivationFactory");
    s.createString = Find<decltype(WindowsCreateString)>(s.combase, "WindowsCreateString");
    s.deleteString = Find<decltype(WindowsDeleteString)>(s.combase, "WindowsDeleteString");
    if (s.getActivationFactory == nullptr || s.createString == nullptr || s.deleteString == nullptr)
        return false;

    ISystemMediaTransportControlsInterop *interop = nullptr;
    if (FAILED(s.WithString(L"Windows.Media.SystemMediaTransportControls", [&](HSTRING name) {
            return s.getActivationFactory(name, IID_ISystemMediaTransportControlsInterop,
                                          reinterpret_cast<void **>(&interop));
        })))
        return false;
    const HRESULT got = interop->GetForWindow(window, IID_ISystemMediaTransportControls,
                                              reinterpret_cast<void **>(&s.controls));
    interop->Release();
    if (FAILED(got))
        return false;

    if (FAILED(s.controls->get_DisplayUpdater(&s.updater)) ||
        FAILED(s.updater->put_Type(MediaPlaybackType::Music)) ||
        FAILED(s.updater->get_MusicProperties(&s.music)))
        return false;
    s.SetThumbnail(reinterpret_cast<HMODULE>(GetWindowLongPtrW(window, GWLP_HINSTANCE)), logo);

    auto *handler = new TButtonHandler(window);
    EventRegistrationToken token{};
    const HRESULT added = s.controls->add_ButtonPressed(handler, &token);
    // The controls hold the handler for as long as it is registered.
    handler->Release();
    if (FAILED(added))
        return false;
    s.buttonPressed = token;

    if (FAILED(s.controls->put_IsPlayEnabled(true)) ||
        FAILED(s.controls->put_IsPauseEnabled(true)) ||
        FAILED(s.controls->put_IsStopEnabled(true)) || FAILED(s.controls->put_IsEnabled(true)))
        return false;
    session_ = std::move(session);
    return true;
}

void TMediaControls::Show(form::PlaybackStatus status, const std::wstring &station,
                          const std::wstring &title) {
    if (!session_)
        return;
    // A refusal leaves the overlay as it was, which is all that could be done about it.
    TSession &s = *session_;
    s.controls->put_PlaybackStatus(
        status == form::PlaybackStatus::Playing    ? MediaPlaybackStatus::Playing
        : status == form::PlaybackStatus::Changing ? MediaPlaybackStatus::Changing
                                                   : MediaPlaybackStatus::Stopped);
    s.WithString(title.empty() ? station : title,
                 [&](HSTRING text) { return s.music->put_Title(text); });
    s.WithString(station, [&](HSTRING text) { return s.music->put_Artist(text); });
    s.updater->Update();
}
