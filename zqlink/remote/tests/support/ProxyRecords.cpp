/*
 * Builds managed-object records as text, value by value. Apart from the controller's, a record
 * starts with its own address, then a date, a time and a present flag, and its body follows when
 * the flag is set. Inner records are built first and passed on as finished strings, which List
 * joins behind their count: partitions go into a drive or group, those into a controller, and
 * ControllerList joins the controllers. Nothing compares the controller numbers of nested records,
 * so the caller sets them alike.
 */
#include "ProxyRecords.h"

namespace proxytest {

namespace {

// One backslash joins the parts, and an object that starts with Scsi brings two more: controller 0
// gives CMOSocketControllerServer\agenthost:4997\\\.\scsi0: in plain characters.
std::string Address(const char* type, const std::string& object)
{
    return std::string(type) + "\\" + kAgentSystem + "\\" + object;
}

std::string Scsi(int controller) { return "\\\\.\\scsi" + std::to_string(controller) + ":"; }

const std::string kNull = "CMODummy\\\\CMODummy";

std::string OrNull(const std::string& address) { return address.empty() ? kNull : address; }

// A date, a time and the present flag.
void Head(Rec& r, std::int32_t present) { r.U(730000).U(3900000000u).I(present); }

// Records can be joined bare because each value ends its own line. An empty vector still yields
// the count 0.
std::string List(const std::vector<std::string>& records)
{
    std::string text = Rec().U(static_cast<std::uint32_t>(records.size())).Text();
    for (const std::string& r : records)
        text += r;
    return text;
}

} // namespace

std::string AgentAddress() { return Address("CMOSocketAgentServer", "CMOSocketAgentServer"); }
std::string ControllerAddress(int c) { return Address("CMOSocketControllerServer", Scsi(c)); }
std::string DeviceAddress(int channel, int target, int c)
{
    return Address("CMOSocketPhyDeviceServer",
                   Scsi(c) + "\\chn" + std::to_string(channel) + "tgt" + std::to_string(target));
}
std::string DriveAddress(int number, int c)
{
    return Address("CMOSocketLogDriveServer", Scsi(c) + "\\" + std::to_string(number));
}
std::string PartitionAddress(int number, int c)
{
    return Address("CMOSocketPartitionServer", Scsi(c) + "\\" + std::to_string(number));
}
std::string GroupAddress(const char* name, int c) { return Address("CMOSocketDriveGroupServer", Scsi(c) + "\\" + name); }
std::string BoardAddress(int index, int c)
{
    return Address("CMOSocketControllerBoardServer", Scsi(c) + "\\" + std::to_string(index));
}

Rec::Rec() : out_(&buffer_) {}

Rec& Rec::U(std::uint32_t v)
{
    out_.Put(v);
    return *this;
}

Rec& Rec::I(std::int32_t v)
{
    out_.Put(v);
    return *this;
}

Rec& Rec::S16(std::int16_t v)
{
    out_.Put(v);
    return *this;
}

Rec& Rec::C(char c)
{
    out_.PutChar(c);
    return *this;
}

Rec& Rec::Str(const std::string& s)
{
    WriteString(out_, FNCString(s.c_str()));
    return *this;
}

std::string Rec::Text() const { return std::string(buffer_.Data(), buffer_.Size()); }

std::string DeviceRecord(const DeviceFields& d)
{
    Rec r;
    // An address given by the test wins over the one derived from channel, target and controller,
    // so it may disagree with the values in the body.
    r.Str(d.address.empty() ? DeviceAddress(d.channel, d.target, d.controller) : d.address);
    Head(r, d.present);
    if (!d.present)
        return r.Text();
    // Channel and target are written as characters with that code: target 3 is the character 3,
    // not the digit '3'.
    r.C(static_cast<char>(d.channel)).C(static_cast<char>(d.target));
    r.U(d.capacity).U(d.state).U(1).U(0).U(512);
    r.Str("ZURID").Str("ZD-9100").Str("").Str("1.0").Str("");
    r.U(0).U(0).U(0).U(0);
    r.U(d.soft).U(d.parity).U(d.misc);
    // Writes 0 1 0 1 0 1 0, so a reader that is off by one flag gets different values.
    for (int i = 0; i < 7; ++i)
        r.I(i % 2);
    r.U(2).I(0);
    r.Str(ControllerAddress(d.controller)).Str(OrNull(d.group));
    return r.Text();
}

std::string PartitionRecord(const PartitionFields& p)
{
    Rec r;
    r.Str(p.address.empty() ? PartitionAddress(static_cast<int>(p.number), p.controller) : p.address);
    Head(r, p.present);
    if (!p.present)
        return r.Text();
    r.U(p.number).U(p.size).U(p.offset);
    r.Str(ControllerAddress(p.controller)).Str(OrNull(p.group)).Str(OrNull(p.drive));
    return r.Text();
}

std::string DriveRecord(const DriveFields& d)
{
    Rec r;
    r.Str(d.address.empty() ? DriveAddress(static_cast<int>(d.number), d.controller) : d.address);
    Head(r, d.present);
    if (d.present) {
        r.U(d.number).Str("Drive").U(d.raid).U(d.size).U(d.state);
        r.I(0).I(d.initStatus);
        r.U(0).U(0).U(0).U(0).U(d.writeMode).U(d.used);
        r.Str(ControllerAddress(d.controller));
    }
    // The partition list stands outside the present check: an absent drive is its address, date,
    // time, 0 and then the list, whereas an absent device or partition ends at the 0.
    return r.Text() + List(d.partitions);
}

std::string GroupRecord(const GroupFields& g)
{
    Rec r;
    r.Str(g.address.empty() ? GroupAddress(g.name.c_str(), g.controller) : g.address);
    Head(r, g.present);
    if (g.present)
        r.Str(g.name).U(0).U(0).Str(ControllerAddress(g.controller));
    return r.Text() + List(g.devices) + List(g.partitions);
}

std::string BoardRecord(const BoardFields& b)
{
    Rec r;
    r.Str(b.address.empty() ? BoardAddress(static_cast<int>(b.index), b.controller) : b.address);
    Head(r, b.present);
    if (!b.present)
        return r.Text();
    r.U(b.index).I(1).U(0).I(2).U(1).U(4);
    r.Str(b.vendor).Str(b.model).Str(b.firmware).Str("B").Str("C");
    r.Str(ControllerAddress(b.controller));
    return r.Text();
}

std::string ControllerRecord(const ControllerFields& c)
{
    Rec r;
    // Two flags take the place of the present flag here, so Head does not fit. The address is left
    // to the caller, as in ControllerList.
    r.U(730000).U(3900000000u).I(c.attributes).I(c.contents);
    if (c.attributes) {
        r.Str(c.name).U(8).U(16).U(c.channels).U(1).I(1);
        r.I(c.battery).I(c.faultManagement).I(c.autoRebuild).I(1).I(0);
        r.U(c.rebuildRate).U(c.stripeSize).U(0).U(0).U(6).U(0);
        r.I(0).Str("").I(1);
        // The channel count written above fixes the number of pairs: shelves beyond it are
        // dropped, and channels without an entry get 0 and 0.
        for (std::uint32_t i = 0; i < c.channels; ++i) {
            const auto shelf = i < c.shelves.size() ? c.shelves[i] : std::make_pair(0, 0);
            r.I(shelf.first).I(shelf.second);
        }
        for (std::uint32_t i = 0; i < c.channels; ++i)
            r.U(10 + i).U(1);
        r.U(0).U(1).I(c.writeBackError).U(c.rebuildFlag);
        // -1000 stands for the real number of entries. Other values go out as they are, so a test
        // can make the count lie: 5 with one entry writes 5 and then that single entry.
        r.I(c.badBlockCount == -1000 ? static_cast<std::int32_t>(c.badBlocks.size()) : c.badBlockCount);
        for (const auto& [block, drive, count] : c.badBlocks)
            r.U(block).U(drive).S16(count);
        r.U(c.stateLevel).U(c.parityLevel).Str(c.agent);
    }
    if ((c.attributes || c.contents) && c.images) {
        r.I(c.imageLengthA == -1000 ? static_cast<std::int32_t>(c.imageA.size()) : c.imageLengthA);
        // The cast keeps bytes from 0x80 up from turning into huge numbers: 0xFF goes out as 255.
        // The default image "A1" becomes 2, 65, 49.
        for (char b : c.imageA)
            r.U(static_cast<unsigned char>(b));
        r.I(static_cast<std::int32_t>(c.imageB.size()));
        for (char b : c.imageB)
            r.U(static_cast<unsigned char>(b));
    }
    if (c.contents) {
        r.U(static_cast<std::uint32_t>(c.events.size()));
        for (const auto& [code, c0, c1, c2] : c.events)
            r.U(code).C(c0).C(c1).C(c2);
    }
    // These four lists follow even when both flags are 0, then usually as four zero counts, and
    // their order is part of the format.
    return r.Text() + List(c.boards) + List(c.devices) + List(c.groups) + List(c.drives);
}

std::string ControllerList(const std::vector<ControllerFields>& controllers)
{
    std::string text = Rec().U(static_cast<std::uint32_t>(controllers.size())).Text();
    for (const ControllerFields& c : controllers)
        text += Rec().Str(ControllerAddress(c.controller)).Text() + ControllerRecord(c);
    return text;
}

} // namespace proxytest
