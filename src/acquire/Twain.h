#pragma once
/// The TWAIN session the main window carries, with the identity a TWAIN source manager expects. No
/// source manager is ever loaded here, so the session stays closed: every operation fails at once
/// with return code 1, and scanning goes through SANE.

#include <cstdint>

namespace acquire {

struct TwVersion {
    uint16_t MajorNum = 0, MinorNum = 0, Language = 0, Country = 0;
    char Info[34] = {};
};

struct TwIdentity {
    uint32_t Id = 0;
    TwVersion Version;
    uint16_t ProtocolMajor = 0, ProtocolMinor = 0;
    uint32_t SupportedGroups = 0;
    char Manufacturer[34] = {}, ProductFamily[34] = {}, ProductName[34] = {};
};

struct TwStatus {
    uint16_t ConditionCode = 0, Reserved = 0;
};

/// The source manager's one entry point.
using DsmEntryProc = uint16_t (*)(TwIdentity* origin, TwIdentity* destination, uint32_t group, uint16_t dat,
                                  uint16_t msg, void* data);

class CTwain {
  public:
    CTwain();
    ~CTwain();
    CTwain(const CTwain&) = delete;
    CTwain& operator=(const CTwain&) = delete;

    /// Fills the application identity.
    void FillIdentity();
    /// Lets the user choose a source (the default first when none was chosen); true once one is.
    bool SelectSource();
    /// Opens the source (`source` first copied when given); true when manager and source are open.
    bool OpenSource(const TwIdentity* source = nullptr);
    void DisableSource();
    void CloseSource();
    /// Closes the source and the manager, and lets go of the manager's library.
    void CloseSession();

    /// True while a source manager is loaded, which makes "Select a Twain Source..." available too.
    bool Available() const { return module_ && entry_; }
    uint16_t LastReturnCode() const { return returnCode_; }
    const TwIdentity& AppIdentity() const { return app_; }
    bool SourceSelected() const { return sourceSelected_; }

  private:
    /// One call of the entry point; the status is fetched after a failure. True on success.
    bool Call(TwIdentity* destination, uint32_t group, uint16_t dat, uint16_t msg, void* data);

    void* module_ = nullptr;
    DsmEntryProc entry_ = nullptr;
    TwIdentity app_;
    TwIdentity source_;
    TwStatus status_;
    uint16_t returnCode_ = 0;
    bool sourceSelected_ = false;
    bool managerOpen_ = false;
    bool sourceOpen_ = false;
    bool sourceEnabled_ = false;
};

} // namespace acquire
