#pragma once
// CMOControllerBoard: the interface class of the controller-board kind: the
// board of one RAID controller with its identity texts.
#include "zqlink/model/MOObject.h"

#include <iosfwd>

class CMOController;

class CMOControllerBoard : public MOTyped<CMOObject, kMOTypeControllerBoard> {
public:
    static constexpr int kProxyTypeId = kMOTypeControllerBoardProxy;

    explicit CMOControllerBoard(CMOObject* owner = nullptr);
    ~CMOControllerBoard() override;

    // Address, event date, event time, the present flag (1 under full
    // serialisation), and when present: board index (unsigned), startup flag
    // (signed), value 3 (unsigned), product family (signed), bus type, board
    // type code (unsigned), vendor name, model name, firmware revision, board
    // revisions 2 and 3, the controller's address.
    PortableTextOutStream& WriteFields(PortableTextOutStream& out) override;

    // The bus number and the slot number of the board.
    std::uint32_t GetValue1(MOStatusHandle& status);
    std::uint32_t GetValue2(MOStatusHandle& status);
    std::int32_t GetBoardIndex(MOStatusHandle& status);
    std::uint8_t GetStartupFlag(MOStatusHandle& status);
    std::uint32_t GetValue3(MOStatusHandle& status);
    std::uint8_t GetProductFamily(MOStatusHandle& status);
    std::uint32_t GetBusType(MOStatusHandle& status);
    std::uint32_t GetBoardTypeCode(MOStatusHandle& status);
    FNCString GetVendorName(MOStatusHandle& status);
    // "Vessik", "Dorvane" or "Trelmac".
    FNCString GetModelName(MOStatusHandle& status);
    FNCString GetFirmwareRevision(MOStatusHandle& status);
    FNCString GetBoardRevision2(MOStatusHandle& status);
    FNCString GetBoardRevision3(MOStatusHandle& status);
    CMOController* GetController(MOStatusHandle& status);
    std::uint32_t IsPopulated() const { return populated_; }
    CalendarDate GetEventDate(MOStatusHandle& status);
    ClockTime GetEventTime(MOStatusHandle& status);
    void Dump();
    void Dump(std::ostream& os);

protected:
    template <class T, class F>
    T Access(MOStatusHandle& status, T error, F read);

    std::uint32_t value1_ = 0;
    std::uint32_t value2_ = 0;
    std::int32_t boardIndex_ = 0;
    std::uint8_t startupFlag_ = 0;
    std::uint32_t value3_ = 0;
    std::uint8_t productFamily_ = 0;
    std::uint32_t busType_ = 0;
    std::uint32_t boardTypeCode_ = 0;
    FNCString vendorName_;
    FNCString modelName_;
    FNCString firmwareRevision_;
    FNCString revision2_;
    FNCString revision3_;
    CMOController* controller_ = nullptr;
    std::uint32_t populated_ = 0;
    CalendarDate eventDate_;
    ClockTime eventTime_;
};
