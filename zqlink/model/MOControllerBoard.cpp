/*
 * Implements the board's checked getters and its wire record. Each getter goes through Access,
 * which passes MOAccess the proxy type id and the owning controller, so that a proxy is read under
 * that controller's lock. WriteFields sends a head first and the board's details only when the
 * head reports the board as present.
 */
#include "zqlink/model/MOControllerBoard.h"

#include "foundation/PortableStream.h"
#include "zqlink/model/MOAccess.h"

#include <iostream>

CMOControllerBoard::CMOControllerBoard(CMOObject* owner) : MOTyped(owner) {}

CMOControllerBoard::~CMOControllerBoard() = default;

template <class T, class F>
T CMOControllerBoard::Access(MOStatusHandle& status, T error, F read)
{
    return MOAccess(*this, status, kProxyTypeId, controller_, error, read);
}

// The arguments are result type, method, error result and field. A zero or empty result can also
// mean an error, so callers must look at the status to tell the two apart.
#define MO_BOARD_GETTER(...) MO_FIELD_GETTER(CMOControllerBoard, __VA_ARGS__)

MO_BOARD_GETTER(std::uint32_t, GetValue1, 0, value1_)
MO_BOARD_GETTER(std::uint32_t, GetValue2, 0, value2_)
MO_BOARD_GETTER(std::int32_t, GetBoardIndex, 0, boardIndex_)
MO_BOARD_GETTER(std::uint8_t, GetStartupFlag, 0, startupFlag_)
MO_BOARD_GETTER(std::uint32_t, GetValue3, 0, value3_)
MO_BOARD_GETTER(std::uint8_t, GetProductFamily, 0, productFamily_)
MO_BOARD_GETTER(std::uint32_t, GetBusType, 0, busType_)
MO_BOARD_GETTER(std::uint32_t, GetBoardTypeCode, 0, boardTypeCode_)
MO_BOARD_GETTER(FNCString, GetVendorName, FNCString(), vendorName_)
MO_BOARD_GETTER(FNCString, GetModelName, FNCString(), modelName_)
MO_BOARD_GETTER(FNCString, GetFirmwareRevision, FNCString(), firmwareRevision_)
MO_BOARD_GETTER(FNCString, GetBoardRevision2, FNCString(), revision2_)
MO_BOARD_GETTER(FNCString, GetBoardRevision3, FNCString(), revision3_)
MO_BOARD_GETTER(CMOController*, GetController, nullptr, controller_)
MO_BOARD_GETTER(CalendarDate, GetEventDate, 0u, eventDate_)
MO_BOARD_GETTER(ClockTime, GetEventTime, 0u, eventTime_)

#undef MO_BOARD_GETTER

PortableTextOutStream& CMOControllerBoard::WriteFields(PortableTextOutStream& out)
{
    if (!WriteRecordHead(out, eventDate_, eventTime_, populated_))
        return out;
    // Order and signedness are part of the record format: a board index of -1 goes out as
    // 4294967295.
    out.Put(static_cast<std::uint32_t>(boardIndex_)).Put(std::int32_t(startupFlag_)).Put(value3_);
    out.Put(std::int32_t(productFamily_)).Put(busType_).Put(boardTypeCode_);
    for (const FNCString* text : {&vendorName_, &modelName_, &firmwareRevision_, &revision2_, &revision3_})
        WriteString(out, *text);
    // Only the address goes out, because the controller's own record already contains its boards
    // and nesting it here would recurse.
    return WriteReferenceAddress(out, controller_);
}

void CMOControllerBoard::Dump() { Dump(std::cout); }

void CMOControllerBoard::Dump(std::ostream& os) { os << "Board Index : " << boardIndex_ << std::endl; }
