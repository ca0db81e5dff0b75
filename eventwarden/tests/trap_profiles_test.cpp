// Trap profiles from the registry, the severity map, the messages a profile
// formats from a trap's bindings, and the events traps become.
#include "eventwarden/TrapProfiles.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTools.h"
#include "qelm/db/EventSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace {

const std::string kRoot = kTrapRegistryRoot;
// Taken from the built-in profile's own arcs, so these tests follow a change of that enterprise.
const std::vector<UINT> kArrayEnterprise(std::begin(kBuiltInEnterprise), std::end(kBuiltInEnterprise));
const std::vector<UINT> kAgentEnterprise = {1, 3, 6, 1, 4, 1, 32473, 2, 15, 24, 2, 2};

using RegData = std::variant<DWORD, std::string>;

// Creates the key with any missing parents and adds the values to those already there. A failed
// ASSERT_EQ leaves only this function, and the calling test goes on.
void SetValues(const std::string& path, const std::vector<std::pair<std::string, RegData>>& values)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const auto& [name, data] : values) {
        if (const DWORD* d = std::get_if<DWORD>(&data))
            RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(d), 4);
        else {
            const std::string& s = std::get<std::string>(data);
            // REG_SZ data includes its terminating NUL, hence size + 1; an empty string is still
            // written, as one byte.
            RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(s.c_str()),
                           static_cast<DWORD>(s.size() + 1));
        }
    }
    RegCloseKey(key);
}

// A binding value: an integer, or an octet string.
struct Bind {
    std::vector<UINT> name;
    // Callers write LONG{5} or a string, and the alternative held decides between ASN_INTEGER and
    // ASN_OCTETSTRING unless `type` overrides it.
    std::variant<LONG, std::string> value;
    BYTE type = 0; // 0: by the value
};

// One trap as the listener hands it out.
struct TrapInput {
    // The three members own memory allocated by the SNMP utility functions and freed in the
    // destructor. Pass a TrapInput by reference, as Build does: a copy would free the same memory
    // twice.
    AsnObjectIdentifier enterprise{0, nullptr};
    AsnNetworkAddress address{nullptr, 0, FALSE};
    SnmpVarBindList bindings{nullptr, 0};

    TrapInput(const std::vector<UINT>& arcs, const std::vector<Bind>& binds,
              std::string agent = std::string("\x7f\0\0\x01", 4))
    {
        // The const_cast is only needed because the SNMP structure has a non-const pointer; the
        // arcs are read and copied.
        AsnObjectIdentifier e{static_cast<UINT>(arcs.size()), const_cast<UINT*>(arcs.data())};
        SnmpUtilOidCpy(&enterprise, &e);
        AsnAny a{};
        a.asnType = ASN_OCTETSTRING;
        a.asnValue.string = {reinterpret_cast<BYTE*>(agent.data()), static_cast<UINT>(agent.size()), FALSE};
        AsnAny copy{};
        SnmpUtilAsnAnyCpy(&copy, &a);
        // The octets were copied as part of an AsnAny. Their memory now belongs to `address`, so
        // `copy` must not be freed as well.
        address = copy.asnValue.string;
        std::vector<SnmpVarBind> list;
        for (const Bind& b : binds) {
            SnmpVarBind v{};
            AsnObjectIdentifier n{static_cast<UINT>(b.name.size()), const_cast<UINT*>(b.name.data())};
            SnmpUtilOidCpy(&v.name, &n);
            AsnAny value{};
            // Declared outside the branch because value.asnValue.string points into it until
            // SnmpUtilAsnAnyCpy has made its own copy.
            std::string text;
            if (const LONG* number = std::get_if<LONG>(&b.value)) {
                value.asnType = b.type ? b.type : ASN_INTEGER;
                value.asnValue.number = *number;
            } else {
                text = std::get<std::string>(b.value);
                value.asnType = b.type ? b.type : ASN_OCTETSTRING;
                value.asnValue.string = {reinterpret_cast<BYTE*>(text.data()), static_cast<UINT>(text.size()), FALSE};
            }
            SnmpUtilAsnAnyCpy(&v.value, &value);
            list.push_back(v);
        }
        SnmpVarBindList source{list.data(), static_cast<UINT>(list.size())};
        SnmpUtilVarBindListCpy(&bindings, &source);
        // `bindings` holds a second deep copy by now, so the ones made in the loop are released
        // here.
        for (SnmpVarBind& v : list)
            SnmpUtilVarBindFree(&v);
    }
    ~TrapInput()
    {
        SnmpUtilOidFree(&enterprise);
        SnmpUtilOctetsFree(&address);
        SnmpUtilVarBindListFree(&bindings);
    }
};

// `base` is taken by value, so the shared enterprise constants stay as they are.
std::vector<UINT> Arcs(std::vector<UINT> base, std::initializer_list<UINT> more)
{
    base.insert(base.end(), more);
    return base;
}

// Wipes the trap settings on both sides of a test, so that one starts clean even after a run that
// broke off. A test writes its registry values first, then calls Load, then Build, which needs the
// loaded set.
class TrapProfiles : public ::testing::Test {
protected:
    void SetUp() override { hd::registry::DeleteKeyTree(HKEY_LOCAL_MACHINE, kRoot); }
    void TearDown() override { hd::registry::DeleteKeyTree(HKEY_LOCAL_MACHINE, kRoot); }

    void Load()
    {
        // A new set each time, so that a second Load in one test holds nothing from the first.
        set_ = std::make_unique<TrapProfileSet>();
        LoadTrapProfiles(*set_);
    }

    // Takes ownership of the event; null means that the trap was dropped. Generic number 6 is
    // SNMP's enterpriseSpecific, the one kind for which the specific number counts.
    std::unique_ptr<SnmpTrapEventRecord> Build(TrapInput& t, LONG specific, LONG generic = 6)
    {
        return std::unique_ptr<SnmpTrapEventRecord>(
            BuildTrapEvent(*set_, t.enterprise, t.address, generic, specific, 0, t.bindings));
    }

    std::unique_ptr<TrapProfileSet> set_;
};

} // namespace

// Varies the last arc of the binding's name and the specific number, which together choose the
// status string. The text's first word becomes the subsystem's name, and for some arcs its third
// appears in brackets.
TEST_F(TrapProfiles, TheBuiltInArrayProfileTurnsTrapsIntoStatusStrings)
{
    Load();
    const auto first = Arcs(kArrayEnterprise, {1, 1, 1});
    struct Case {
        UINT arc14;
        LONG specific;
        std::string text;
        LONG kind;
        std::string status;
        std::string name;
    };
    // For example, arc 4 with specific number 5 and "Arr7 Orlan22 d3" gives "12000000000
    // disks(d3)", while arc 9 leaves its detail out. The unlisted arc 99 still sets the first
    // digit. The last two rows are the length limit: 128 characters are refused and give the name
    // "None", 127 are taken and the name is cut to 63.
    const Case cases[] = {
        {9, 3, "Arr7 Orlan22 link", 1, "20000002000", "Arr7"},
        {9, 0, "Arr7 Orlan22 link", 1, "00000001000", "Arr7"},
        {4, 5, "Arr7 Orlan22 d3", 1, "12000000000 disks(d3)", "Arr7"},
        {4, 0, "Arr7 Orlan22 d3", 1, "01000000000 disks(d3)", "Arr7"},
        {27, 1, "Arr7 Orlan22 l0", 1, "12000000000 lun(l0)", "Arr7"},
        {12, 1, "Arr7 Orlan22 c", 1, "10000020000", "Arr7"},
        {19, 1, "Arr7 Orlan22 c", 1, "10000000200", "Arr7"},
        {10, 0, "Arr7 Orlan22 c", 1, "00000000010", "Arr7"},
        {8, 2, "Arr7 Orlan22 t1", 1, "10000200000 temp(t1)", "Arr7"},
        {99, 2, "Arr7 Orlan22 x", 1, "10000000000", "Arr7"},
        {9, 3, std::string(128, 'a'), 2, "99999999999", "None"},
        {9, 3, std::string(127, 'a'), 1, "20000002000", std::string(63, 'a')},
    };
    for (const Case& c : cases) {
        TrapInput t(kArrayEnterprise, {{Arcs(first, {c.arc14}), c.text}});
        auto event = Build(t, c.specific);
        ASSERT_TRUE(event) << c.text;
        EXPECT_EQ(event->m_Kind, c.kind) << c.arc14 << " " << c.specific;
        EXPECT_EQ(event->m_StatusString, c.status) << c.arc14 << " " << c.specific;
        EXPECT_EQ(event->m_SubsystemName, c.name);
        EXPECT_EQ(event->m_HostName, "--Lookup");
        EXPECT_TRUE(event->m_Flags & EventRecord::kLookupHost);
        // The agent address defaults to the bytes 7F 00 00 01, read with the first octet highest.
        // The host's name is not known yet, hence the placeholder and the lookup flag above.
        EXPECT_EQ(event->m_HostAddress, 0x7F000001u);
        EXPECT_EQ(event->m_TrapProfile, set_->builtIn);
        if (c.kind == 2) {
            // A text that was refused leaves nothing to quote, so the message is the profile's
            // fixed one.
            EXPECT_EQ(set_->builtIn->FormatMessage(*event), "QELM SNMP Trap");
        }
    }
    // The type word replaces the profile's type; a long word is cut at 63.
    TrapInput t(kArrayEnterprise, {{Arcs(first, {4}), "A " + std::string(80, 'T') + " d1"}});
    auto event = Build(t, 1);
    EXPECT_EQ(event->m_SubsystemType, std::string(63, 'T'));
}

// An event is still made in each of these cases, but it keeps the kind kArrayTrap where a
// converted one changes it. The binding is absent, then has a name that is too short, then holds a
// number in place of text.
TEST_F(TrapProfiles, ArrayTrapsWithoutAUsableFirstBindingStayUnconverted)
{
    Load();
    TrapInput none(kArrayEnterprise, {});
    auto event = Build(none, 3);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->m_Kind, EventRecord::kArrayTrap);
    // Thirteen arcs: the one that tells the kind of trap is missing.
    TrapInput shortName(kArrayEnterprise, {{{1, 3, 6, 1, 4, 1, 32473, 1, 2, 1, 1, 1, 1}, "Arr7 Orlan22 link"}});
    event = Build(shortName, 3);
    EXPECT_EQ(event->m_Kind, EventRecord::kArrayTrap);
    // The name is complete here, so only the integer value can be the reason.
    TrapInput number(kArrayEnterprise, {{Arcs(kArrayEnterprise, {1, 1, 1, 9}), LONG{5}}});
    event = Build(number, 3);
    EXPECT_EQ(event->m_Kind, EventRecord::kArrayTrap);
}

TEST_F(TrapProfiles, TrapsThatAreNotForAProfileAreDropped)
{
    // Having a TrapProfiles key at all displaces the default agent profiles. That is why 514,
    // which the defaults know, finds no profile below.
    SetValues(kRoot + "\\TrapProfiles\\Agent\\Disk",
              {{"OID", std::string("1.3.6.1.4.1.32473.2.15.24.2.2")}, {"TrapSpecific", DWORD{513}},
               {"SubSysType", std::string("ZQ410")}, {"NumericCode", DWORD{77}}});
    Load();
    const auto name = Arcs(kArrayEnterprise, {1, 1, 1, 9});
    // Apart from its generic number this is a trap the array profile converts, so that number
    // alone is what drops it.
    TrapInput generic(kArrayEnterprise, {{name, "Arr7 Orlan22 link"}});
    EXPECT_FALSE(Build(generic, 3, 2)) << "generic trap not 6";
    TrapInput other(kAgentEnterprise, {});
    EXPECT_FALSE(Build(other, 514)) << "no profile for the specific number";
    TrapInput shorter({1, 3, 6, 1, 4, 1, 32473, 1, 2}, {});
    EXPECT_FALSE(Build(shorter, 3)) << "nine arcs of the built-in enterprise";
    // The length is passed explicitly because the address contains NUL bytes, which would end a
    // plain literal early.
    TrapInput address(kAgentEnterprise, {}, std::string("\x0a\0\0\x01\x05", 5));
    EXPECT_FALSE(Build(address, 513)) << "an agent address not of 4 bytes";
    TrapInput good(kAgentEnterprise, {}, std::string("\x0a\0\0\x0b", 4));
    auto event = Build(good, 513);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->m_Kind, EventRecord::kProfileTrap);
    // The bytes 0A 00 00 0B are 10.0.0.11. The profile names no binding for the subsystem's name,
    // so the next check expects "None".
    EXPECT_EQ(event->m_HostAddress, 0x0A00000Bu);
    EXPECT_EQ(event->m_SubsystemName, "None");
    EXPECT_EQ(event->m_SubsystemType, "ZQ410");
    EXPECT_EQ(event->m_TrapProfile->GetNumericCode(), 77);
}

// The agent's traps, before anything was set up (the service's own defaults)
// and after the console wrote its defaults: the same events either way.
TEST_F(TrapProfiles, TheAgentsTrapsAreTakenWithOrWithoutTheConsolesSetUp)
{
    struct Case {
        LONG specific;
        std::string status;
        bool pages;
        LONG code;
    };
    // The rows come in threes that start at 512, 640 and 768. Within each, the first has status 0
    // and does not page, and the next two have 1 and 2 and do; the numeric code is the same for
    // all three.
    const Case cases[] = {
        {512, "00000000000", false, 1000}, {513, "10000000000", true, 1000}, {514, "20000000000", true, 1000},
        {640, "00000000000", false, 1010}, {641, "10000000000", true, 1010}, {642, "20000000000", true, 1010},
        {768, "00000000000", false, 1006}, {769, "10000000000", true, 1006}, {770, "20000000000", true, 1006},
    };
    // The pass without written defaults has to come first, since the other one leaves its keys in
    // the registry.
    for (bool written : {false, true}) {
        if (written) {
            ASSERT_TRUE(qelm::evw::WriteDefaultTrapProfiles());
        }
        Load();
        // The built-in array profile comes on top of one profile for each entry of the defaults
        // table.
        ASSERT_EQ(set_->profiles.size(), 1 + std::size(qelm::evw::kAgentTrapProfiles)) << written;
        for (const Case& c : cases) {
            // The first binding gives the subsystem's name and the third the message. The "%s" in
            // the third has to come out unchanged, which shows that a trap's text is never used as
            // a format.
            TrapInput t(kAgentEnterprise, {{Arcs(kAgentEnterprise, {1}), "\\\\.\\scsi0"},
                                           {Arcs(kAgentEnterprise, {2}), "Physical Device Event - Warning"},
                                           {Arcs(kAgentEnterprise, {3}), "[Controller] Device 0:0 FAILED. %s"}});
            auto event = Build(t, c.specific);
            ASSERT_TRUE(event) << c.specific << (written ? " written" : " built in");
            EXPECT_EQ(event->m_Kind, EventRecord::kProfileTrap);
            EXPECT_EQ(event->m_SubsystemName, "\\\\.\\scsi0");
            EXPECT_EQ(event->m_SubsystemType, "ZQ410");
            EXPECT_EQ(event->m_StatusString, c.status) << c.specific;
            EXPECT_EQ(event->m_TrapProfile->ShouldPage(*event), c.pages) << c.specific;
            EXPECT_EQ(event->m_TrapProfile->GetNumericCode(), c.code) << c.specific;
            EXPECT_EQ(event->m_TrapProfile->FormatMessage(*event), "[Controller] Device 0:0 FAILED. %s");
        }
        // Without its text binding the trap is told by its kind.
        TrapInput bare(kAgentEnterprise, {{Arcs(kAgentEnterprise, {1}), "\\\\.\\scsi0"}});
        auto event = Build(bare, 641);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->m_TrapProfile->FormatMessage(*event), "Virtual Device Event - Warning");
        TrapInput unknown(kAgentEnterprise, {});
        EXPECT_FALSE(Build(unknown, 515)) << "no such kind of trap";
    }
    // What an administrator changed stays: a key that is there is read alone.
    hd::registry::DeleteKeyTree(HKEY_LOCAL_MACHINE, kRoot + "\\TrapProfiles");
    SetValues(kRoot + "\\TrapProfiles\\Mine\\Disk",
              {{"OID", std::string(qelm::evw::kAgentTrapEnterprise)}, {"TrapSpecific", DWORD{513}},
               {"SubSysType", std::string("ZQ410")}, {"NumericCode", DWORD{77}}});
    Load();
    // The array profile and "Mine": the defaults are not added to a key that exists.
    EXPECT_EQ(set_->profiles.size(), 2u);
}

TEST_F(TrapProfiles, OnlyUsableRegistryProfilesAreLoaded)
{
    const std::string base = kRoot + "\\TrapProfiles\\G";
    const std::string longType(100, 'Y');
    SetValues(base + "\\NoOid", {{"SubSysType", longType}, {"NumericCode", DWORD{5}}, {"TrapSpecific", DWORD{1}}});
    SetValues(base + "\\Disabled", {{"OID", std::string("1.3.6.1.4.1.9")}, {"SubSysType", std::string("T")},
                                     {"NumericCode", DWORD{5}}, {"Disabled", DWORD{1}}});
    SetValues(base + "\\NoCode", {{"OID", std::string("1.3.6.1.4.1.9")}, {"SubSysType", std::string("T")}});
    SetValues(base + "\\NoType", {{"OID", std::string("1.3.6.1.4.1.9")}, {"NumericCode", DWORD{5}}});
    SetValues(base + "\\BadOid", {{"OID", std::string("enterprises.9")}, {"SubSysType", std::string("T")},
                                   {"NumericCode", DWORD{5}}});
    // Leaving DefaultMessage out is allowed, as NoOid does, but an empty one disqualifies the
    // profile.
    SetValues(base + "\\NoMessage", {{"OID", std::string("1.3.6.1.4.1.9")}, {"SubSysType", std::string("T")},
                                      {"NumericCode", DWORD{5}}, {"DefaultMessage", std::string()}});
    // "subsystype" differs from the expected name in case alone, and the profile is not loaded:
    // value names have to match exactly.
    SetValues(base + "\\Lower", {{"OID", std::string("1.3.6.1.4.1.10")}, {"subsystype", std::string("T")},
                                  {"NumericCode", DWORD{5}}});
    Load();
    ASSERT_EQ(set_->profiles.size(), 2u) << "the built-in one and NoOid";
    const TrapProfile& p = *set_->profiles[1];
    EXPECT_EQ(std::vector<UINT>(p.m_Enterprise.ids, p.m_Enterprise.ids + p.m_Enterprise.idLength),
              (std::vector<UINT>{1, 3, 6, 1}));
    EXPECT_EQ(p.m_SubsystemType, longType) << "values of 64 bytes and more are read whole";
    EXPECT_EQ(p.m_Kind, EventRecord::kProfileTrap);
    // These are the defaults when the key does not mention paging. TrapPaging below shows that
    // flag 2 does not page even at severity 5.
    EXPECT_EQ(p.m_PageFlag, 2);
    EXPECT_EQ(p.m_PageThreshold, 2147483647);
    TrapInput t({1, 3, 6, 1}, {});
    EXPECT_TRUE(Build(t, 1));
}

// An entry turns a binding's value into a severity, either by triggers (a severity's name with a
// value) or by pairs (a value with a severity's name). The cases give Ok as 2, Minor as 3, Major
// as 4 and Fatal as 5, with 1 when nothing matches.
TEST_F(TrapProfiles, TheSeverityMapLoadsOnlyWhatItRecognises)
{
    const std::string map = kRoot + "\\SeverityMap";
    SetValues(map + "\\0", {{"Ok", DWORD{1}}, {"Fatal", DWORD{2}}});
    SetValues(map + "\\abc", {{"Ok", DWORD{1}}, {"Fatal", DWORD{2}}});
    SetValues(map + "\\7", {{"Ok", DWORD{1}}});                              // one value only
    SetValues(map + "\\8", {{"Minor", DWORD{3}}, {"Fatal", DWORD{9}}});
    // Severity names are recognised in any case. "bad" is no severity, so value 3 matches nothing
    // and gives 1.
    SetValues(map + "\\9", {{"1", std::string("major")}, {"2", std::string("FATAL")}, {"3", std::string("bad")},
                            {"Ok", DWORD{4}}});
    // Value 1 is Minor by trigger and Fatal by pair; the expected 5 shows that pairs win.
    SetValues(map + "\\10", {{"Ok", DWORD{0}}, {"Minor", DWORD{1}}, {"1", std::string("Fatal")}, {"2", std::string("Ok")}});
    SetValues(map + "\\3", {{"5", std::string("Ok")}, {"6", std::string("Minor")}});
    std::vector<std::unique_ptr<SeverityMapEntry>> list;
    LoadSeverityMap(list);
    std::vector<LONG> ids;
    for (const auto& e : list)
        ids.push_back(e->m_Id);
    // The built-in ids 0 to 4 come first, then the registry's keys in text order, so "10" stands
    // before "3". Keys 0, abc and 7 are left out, and the second 3 does not replace the built-in
    // one.
    EXPECT_EQ(ids, (std::vector<LONG>{0, 1, 2, 3, 4, 10, 3, 8, 9}));
    // Id 3 is in the list twice: `last` picks the registry's entry, the default picks the built-in
    // one.
    auto entry = [&list](LONG id, bool last = false) -> const SeverityMapEntry& {
        const SeverityMapEntry* found = nullptr;
        for (const auto& e : list)
            if (e->m_Id == id && (!found || last))
                found = e.get();
        return *found;
    };
    struct Case {
        LONG id;
        bool last;
        LONG value;
        LONG severity;
    };
    // The first five rows are the built-in entries, where id n gives severity n + 1 for the value
    // tried.
    const Case cases[] = {
        {0, false, 0, 1}, {1, false, 99, 2}, {2, false, -1, 3}, {3, false, 5, 4}, {4, false, 0, 5},
        {8, false, 9, 5}, {8, false, 3, 3},  {8, false, 1, 1},  {8, false, -1, 1} /* unset triggers */,
        {9, false, 1, 4}, {9, false, 2, 5},  {9, false, 3, 1},  {9, false, 4, 1},
        {10, false, 1, 5}, {10, false, 2, 2}, {10, false, 0, 1} /* triggers before the pairs are passed over */,
        {3, true, 5, 2},  {3, true, 6, 3},   {3, true, 7, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(entry(c.id, c.last).Lookup(c.value), c.severity) << "id " << c.id << " value " << c.value;
}

TEST_F(TrapProfiles, SeverityAndNameComeFromTheirBindings)
{
    const std::string p = kRoot + "\\TrapProfiles\\G\\P";
    SetValues(kRoot + "\\SeverityMap\\20", {{"Major", DWORD{7}}, {"Fatal", DWORD{9}}});
    // Bindings are counted from 0: the first fills the name's format, the second is looked up in
    // map 20. The OID's leading dot is accepted.
    SetValues(p, {{"OID", std::string(".1.3.6.1.4.1.77")}, {"TrapSpecific", DWORD{4}}, {"SubSysType", std::string("T")},
                  {"NumericCode", DWORD{5}}, {"SeverityType", DWORD{20}}, {"SeverityArgument", DWORD{1}},
                  {"NameArgument", DWORD{0}}, {"NameFormat", std::string("ctl%02d")}});
    Load();
    const std::vector<UINT> e = {1, 3, 6, 1, 4, 1, 77};
    struct Case {
        std::vector<Bind> binds;
        LONG severity;
        std::string status;
        std::string name;
    };
    // In the first row 3 goes through "ctl%02d" to "ctl03", and 9 is the Fatal trigger, so the
    // severity is 5 and the status begins with 2. Text given to the %02d counts as 0, hence
    // "ctl00". Severity 1, for no match, becomes the status of all nines.
    const Case cases[] = {
        {{{{1, 3}, LONG{3}}, {{1, 3}, LONG{9}}}, 5, "20000000000", "ctl03"},
        {{{{1, 3}, LONG{3}}, {{1, 3}, LONG{7}}}, 4, "10000000000", "ctl03"},
        {{{{1, 3}, std::string("x%sy")}, {{1, 3}, LONG{1}}}, 1, "99999999999", "ctl00"},
        {{{{1, 3}, LONG{4}}}, 1, "99999999999", "ctl04"} /* severity binding missing: value 0 */,
        {{}, 1, "99999999999", "None"} /* name binding missing: default name */,
    };
    for (const Case& c : cases) {
        TrapInput t(e, c.binds);
        auto event = Build(t, 4);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->m_Severity, c.severity) << c.name;
        EXPECT_EQ(event->m_StatusString, c.status) << c.name;
        EXPECT_EQ(event->m_SubsystemName, c.name);
    }
}

// FormatPass is called once for each value and works on the text the previous pass left. Marks
// kept beside the characters stop a later pass from reading inserted text as a conversion.
TEST(TrapFormat, EachPassPutsOneBindingIntoTheFirstConversion)
{
    auto number = [](LONG v, BYTE type = ASN_INTEGER) {
        AsnAny a{};
        a.asnType = type;
        a.asnValue.number = v;
        return a;
    };
    // An AsnAny only points at its characters, so the strings are kept here until the cases have
    // run.
    std::vector<std::string> keep;
    auto text = [&keep](const std::string& s) {
        keep.push_back(s);
        AsnAny a{};
        a.asnType = ASN_OCTETSTRING;
        a.asnValue.string = {reinterpret_cast<BYTE*>(keep.back().data()), static_cast<UINT>(keep.back().size()), FALSE};
        return a;
    };
    // Room is made up front because a growing vector would move its strings and leave earlier
    // pointers dangling. Five are used; raise this before going past 16.
    keep.reserve(16);
    struct Case {
        std::string format;
        std::vector<AsnAny> values;
        std::string result;
    };
    AsnAny oid{};
    oid.asnType = ASN_OBJECTIDENTIFIER;
    // In the first row one pass turns "%d%%d" into "7%d", as it also reduces the double percent,
    // and the next gives "78". In the second row the inserted "%d" stays, so 9 goes to B.
    // Conversions that are not supported, such as %n, %*d or an enormous width, stay as text, and
    // the value goes to the next usable one.
    const Case cases[] = {
        {"%d%%d", {number(7), number(8)}, "78"},
        {"A=%s B=%d", {text("%d"), number(9)}, "A=%d B=9"},
        {"Msg: %s", {text("%s%n%x")}, "Msg: %s%n%x"},
        {"%n%d", {number(4)}, "%n4"},
        {"%5.2s|%-4d|%x", {text("abc"), number(12), number(255)}, "   ab|12  |ff"},
        {"%u", {number(-1)}, "4294967295"},
        {"%d", {number(-1, ASN_GAUGE32)}, "4294967295"},
        {"%s and %d", {number(5), text("42z")}, "5 and 42"},
        {"%s", {oid}, "%s"},
        {"%99999d|%d", {number(1)}, "%99999d|1"},
        {"%*d", {number(3)}, "%*d"},
        {"100%% %d", {number(3)}, "100% 3"},
        {"tail %", {number(3)}, "tail %"},
        {"%s", {text(std::string("ab\0cd", 5))}, "ab"},
    };
    for (const Case& c : cases) {
        // One mark for each character, all clear at the start; the two must have the same length.
        MarkedText t{c.format, std::vector<bool>(c.format.size(), false)};
        for (const AsnAny& v : c.values)
            FormatPass(t, &v);
        EXPECT_EQ(t.text, c.result) << c.format;
    }
}

TEST_F(TrapProfiles, AProfileFormatsItsMessageFromItsArguments)
{
    const std::string p = kRoot + "\\TrapProfiles\\G\\";
    // The values that all four profiles need. They share an enterprise, so the specific number is
    // what selects one of them for a trap.
    const auto common = [](LONG specific, std::vector<std::pair<std::string, RegData>> more) {
        std::vector<std::pair<std::string, RegData>> v = {{"OID", std::string("1.3.6.1.4.1.78")},
                                                          {"TrapSpecific", DWORD(specific)},
                                                          {"SubSysType", std::string("T")},
                                                          {"NumericCode", DWORD{5}},
                                                          {"DefaultMessage", std::string("Default")}};
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    // The arguments may swap the bindings: %s takes binding 1, "disk", and %d takes binding 0, 12,
    // which gives "disk on 12".
    SetValues(p + "A", common(1, {{"Format", std::string("%s on %d")}, {"ArgumentCount", DWORD{2}},
                                  {"Argument1", DWORD{1}}, {"Argument2", DWORD{0}}}));
    // Binding 5 does not exist in a trap with two, so the whole message falls back to the default.
    // Profile C, with no arguments at all, does the same although it has a format.
    SetValues(p + "B", common(2, {{"Format", std::string("%s")}, {"ArgumentCount", DWORD{1}}, {"Argument1", DWORD{5}}}));
    SetValues(p + "C", common(3, {{"Format", std::string("x")}, {"ArgumentCount", DWORD{0}}}));
    // Nine arguments are asked for but three are used, and an argument without a number of its own
    // means binding 0. The result is "12-12-12-%d", with the fourth conversion left as it is.
    SetValues(p + "D", common(4, {{"Format", std::string("%d-%d-%d-%d")}, {"ArgumentCount", DWORD{9}}}));
    Load();
    const std::vector<UINT> e = {1, 3, 6, 1, 4, 1, 78};
    const std::vector<Bind> binds = {{{1, 3}, LONG{12}}, {{1, 3}, std::string("disk")}};
    struct Case {
        LONG specific;
        std::string message;
    };
    for (const Case& c : {Case{1, "disk on 12"}, Case{2, "Default"}, Case{3, "Default"}, Case{4, "12-12-12-%d"}}) {
        TrapInput t(e, binds);
        auto event = Build(t, c.specific);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->m_TrapProfile->FormatMessage(*event), c.message) << c.specific;
    }
}

// Flag 1 pages even at severity 1, and flag 0 pages from the threshold upwards, so at a threshold
// of 4 severity 3 does not page and 4 does. Flags 2 and -1 do not page at severity 5.
TEST(TrapPaging, ThePageFlagDecides)
{
    TrapProfile p;
    EventRecord event;
    p.m_PageThreshold = 4;
    struct Case {
        LONG flag;
        LONG severity;
        bool page;
    };
    for (const Case& c : {Case{1, 1, true}, Case{0, 3, false}, Case{0, 4, true}, Case{0, 5, true}, Case{2, 5, false},
                          Case{-1, 5, false}}) {
        p.m_PageFlag = c.flag;
        event.m_Severity = c.severity;
        EXPECT_EQ(p.ShouldPage(event), c.page) << c.flag << " " << c.severity;
    }
}
