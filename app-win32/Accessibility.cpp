/*
 * Adds what screen readers need through the system's annotation service: a description, the link
 * role or a polite live setting, each written as a property of the control's client object. Each
 * annotation that succeeds puts the control in annotated_, which Clear walks to take the
 * properties off again. Clear has to run while the windows still exist and before the destructor
 * releases services_.
 */
#include "Accessibility.h"

// The annotation service's class, interface and property identifiers, defined here.
#include <initguid.h>

#include <oleacc.h>

#include <array>

namespace {

// UI Automation's LiveSetting property and its Polite value (UIAutomationCore.h), which MinGW-w64's
// headers lack: {c12bcd8e-2a8e-4950-8ae7-3625111d58eb}.
constexpr GUID LiveSetting_Property_GUID = {
    0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
constexpr LONG Polite = 1;

// Clear strips all of these from each annotated control, whichever it was given; a property that
// is set above but left out here would stay on.
const std::array<MSAAPROPID, 3> Annotations{PROPID_ACC_DESCRIPTION, PROPID_ACC_ROLE,
                                            LiveSetting_Property_GUID};

VARIANT Integer(LONG value) {
    VARIANT variant{};
    variant.vt = VT_I4;
    variant.lVal = value;
    return variant;
}

} // namespace

TAccessibility::TAccessibility() {
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IAccPropServices, reinterpret_cast<void **>(&services_))))
        services_ = nullptr;
}

TAccessibility::~TAccessibility() {
    if (services_ != nullptr)
        services_->Release();
}

void TAccessibility::Describe(HWND control, const std::wstring &description) {
    if (services_ == nullptr || description.empty())
        return;
    // A refusal leaves the control as the system describes it.
    if (SUCCEEDED(services_->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                            PROPID_ACC_DESCRIPTION, description.c_str())))
        annotated_.push_back(control);
}

void TAccessibility::MarkAsLink(HWND control) {
    if (services_ != nullptr &&
        SUCCEEDED(services_->SetHwndProp(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                         PROPID_ACC_ROLE, Integer(ROLE_SYSTEM_LINK))))
        annotated_.push_back(control);
}

// This only marks the control: it is TextChanged, called after a new text is set, that raises the
// event.
void TAccessibility::MakeLiveRegion(HWND control) {
    if (services_ != nullptr &&
        SUCCEEDED(services_->SetHwndProp(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                         LiveSetting_Property_GUID, Integer(Polite))))
        annotated_.push_back(control);
}

void TAccessibility::TextChanged(HWND liveRegion) {
    NotifyWinEvent(EVENT_OBJECT_LIVEREGIONCHANGED, liveRegion, OBJID_CLIENT, CHILDID_SELF);
}

// Without a service nothing is ever added to annotated_, so the loop never reaches a null
// services_.
void TAccessibility::Clear() {
    // A control annotated twice is cleared twice, which does no harm.
    for (HWND control : annotated_)
        services_->ClearHwndProps(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF,
                                  Annotations.data(), static_cast<int>(Annotations.size()));
    annotated_.clear();
}
