/*
 * Turns the system's calls about sound devices into news for the follower and a wake-up of the
 * output's thread. A shared base counts references and holds the follower and the wake function;
 * one class on it listens for a new default device, the other for the end of a session. A callback
 * tells the follower first and wakes second, so that the woken thread finds the news there. Events
 * that change nothing for the output are answered with S_OK.
 */
#include "WasapiNotifications.h"

#include <windows.h>

#include <atomic>
#include <utility>

namespace bass {
namespace {

// IUnknown for one interface, the object deleted with its last reference.
template <typename Interface> class Notifications : public Interface {
  public:
    Notifications(DefaultDeviceFollower &follower, std::function<void()> wake)
        : follower_(follower), wake_(std::move(wake)) {}
    // Release deletes through this base, so the destructor has to be virtual for the derived
    // object to be destroyed whole.
    virtual ~Notifications() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == __uuidof(IUnknown) || iid == __uuidof(Interface)) {
            *object = static_cast<Interface *>(this);
            // The pointer handed out carries a reference of its own, which the caller must
            // release.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Kept in a local, since the member is gone once the object is deleted. The atomic
        // decrement lets exactly one caller see zero, whichever threads release.
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

  protected:
    // Held by reference and not kept alive by the count: the follower must last until the object
    // is unregistered, even if the system releases the object later.
    DefaultDeviceFollower &follower_;
    const std::function<void()> wake_;

  private:
    // Starts at one, the creator's reference, so a new object must not get a further AddRef before
    // it goes into a ComPtr.
    std::atomic<ULONG> references_{1};
};

class DefaultDeviceNotifications final : public Notifications<IMMNotificationClient> {
  public:
    using Notifications::Notifications;

    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
        const DeviceFlow way = flow == eRender ? DeviceFlow::render : DeviceFlow::capture;
        const DeviceRole use = role == eConsole      ? DeviceRole::console
                               : role == eMultimedia ? DeviceRole::multimedia
                                                     : DeviceRole::communications;
        // The follower decides whether a change counts; for one that does not, the output's thread
        // sleeps on.
        if (follower_.defaultChanged(way, use, DefaultDeviceFollower::Clock::now())) {
            wake_();
        }
        return S_OK;
    }
    // A device that comes, goes or changes state is heard of through the default's change, or,
    // when it is the device in use, through its session's end.
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
        return S_OK;
    }
};

class SessionNotifications final : public Notifications<IAudioSessionEvents> {
  public:
    using Notifications::Notifications;

    // Whatever the reason (the device removed, the audio service stopped, the format changed,
    // another program took the device for itself), the device in use is gone.
    HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason) override {
        follower_.lost();
        wake_();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float, WINBOOL, LPCGUID) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD, float[], DWORD, LPCGUID) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState) override { return S_OK; }
};

} // namespace

IMMNotificationClient *newDefaultDeviceNotifications(DefaultDeviceFollower &follower,
                                                     std::function<void()> wake) {
    return new DefaultDeviceNotifications(follower, std::move(wake));
}

IAudioSessionEvents *newSessionNotifications(DefaultDeviceFollower &follower,
                                             std::function<void()> wake) {
    return new SessionNotifications(follower, std::move(wake));
}

} // namespace bass
