/*
 * Keeps a TWAIN session: the application identity, filled at construction, and the steps to
 * select, open, disable and close a source, each sent as one triplet through Call to the source
 * manager's entry point. Call fails at once with TWRC_FAILURE while no module and entry point are
 * set. After any failed triplet it asks the manager for DAT_STATUS into status_. The flags
 * managerOpen_, sourceOpen_ and sourceEnabled_ gate each step, so teardown runs from the inside
 * out: CloseSession closes the source, CloseSource disables it first, and only then is the manager
 * closed.
 */
#include "acquire/Twain.h"

#include <cstring>

namespace acquire {

namespace {

// The triplets of the TWAIN protocol that the session uses.
constexpr uint32_t DG_CONTROL = 1, DG_IMAGE = 2;
constexpr uint16_t DAT_IDENTITY = 3, DAT_PARENT = 4, DAT_STATUS = 8, DAT_USERINTERFACE = 9;
constexpr uint16_t MSG_GET = 0x0001, MSG_GETDEFAULT = 0x0003, MSG_CLOSEDSM = 0x0302, MSG_OPENDS = 0x0401,
                   MSG_CLOSEDS = 0x0402, MSG_USERSELECT = 0x0403, MSG_DISABLEDS = 0x0501;
constexpr uint16_t TWRC_SUCCESS = 0, TWRC_FAILURE = 1;
constexpr uint16_t TWLG_USERLOCALE = 0xFFFF;

// strncpy writes no terminator when text has 33 characters or more, so the last byte is zeroed by
// hand; at most 33 characters are kept, and shorter text is zero-padded.
void Copy(char (&field)[34], const char* text) {
    std::strncpy(field, text, sizeof field - 1);
    field[sizeof field - 1] = 0;
}

} // namespace

CTwain::CTwain() {
    FillIdentity();
}

CTwain::~CTwain() {
    CloseSession();
}

void CTwain::FillIdentity() {
    // Zeroing the whole identity first leaves every byte past the copied strings, and every field
    // not set below, at zero.
    app_ = {};
    app_.Id = 0;
    app_.Version.MajorNum = 1;
    app_.Version.MinorNum = 2;
    app_.Version.Language = TWLG_USERLOCALE;
    app_.Version.Country = 852;
    Copy(app_.Version.Info, "1.8.4");
    app_.ProtocolMajor = 1;
    app_.ProtocolMinor = 8;
    // The group mask is 1 | 2 = 3, announcing control and image triplets only.
    app_.SupportedGroups = DG_CONTROL | DG_IMAGE;
    Copy(app_.Manufacturer, "Zerimo");
    Copy(app_.ProductFamily, "Zerimo Viewer");
    Copy(app_.ProductName, "Zerimo Viewer");
}

bool CTwain::Call(TwIdentity* destination, uint32_t group, uint16_t dat, uint16_t msg, void* data) {
    if (!Available()) {
        returnCode_ = TWRC_FAILURE;
        return false;
    }
    returnCode_ = entry_(&app_, destination, group, dat, msg, data);
    // The status call's own return code is dropped, so returnCode_ keeps the code of the triplet
    // that failed.
    if (returnCode_ != TWRC_SUCCESS) entry_(&app_, destination, DG_CONTROL, DAT_STATUS, MSG_GET, &status_);
    return returnCode_ == TWRC_SUCCESS;
}

bool CTwain::SelectSource() {
    source_ = {};
    // The default source is fetched only as a starting point and its result is ignored; the
    // user-select call alone decides. A failed or cancelled selection leaves sourceSelected_
    // unchanged.
    if (!sourceSelected_) Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &source_);
    if (Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &source_)) sourceSelected_ = true;
    return sourceSelected_;
}

bool CTwain::OpenSource(const TwIdentity* source) {
    if (source) source_ = *source;
    // With the manager closed, nothing is sent and sourceOpen_ keeps its previous value.
    if (managerOpen_) {
        if (!sourceSelected_) Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &source_);
        sourceOpen_ = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &source_);
    }
    return module_ && managerOpen_ && sourceOpen_;
}

void CTwain::DisableSource() {
    // The flag drops only once the manager accepts MSG_DISABLEDS, so a refused disable leaves it
    // set.
    if (sourceEnabled_ && Call(&source_, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr))
        sourceEnabled_ = false;
}

void CTwain::CloseSource() {
    if (!sourceOpen_) return;
    DisableSource();
    Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source_);
    // Cleared even when MSG_CLOSEDS fails, so a second CloseSource does nothing.
    sourceOpen_ = false;
}

void CTwain::CloseSession() {
    if (!managerOpen_) return;
    CloseSource();
    Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr);
    managerOpen_ = false;
    // The manager's library would be let go here; none is ever loaded.
    module_ = nullptr;
    entry_ = nullptr;
}

} // namespace acquire
