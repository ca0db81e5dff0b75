// The Add Virtual Disk creation model over the agent side's controller on the
// in-process emulator: the storage it offers, the candidates of the triangle,
// best fit, and the hand-made choice with its RAID options.
#include "support/EmulatedView.h"

#include "platform/net/Resolver.h"
#include "platform/scsi/ScsiPort.h"
#include "platform/win32/Clock.h"
#include "testsupport/Programs.h"
#include "sim/zq410/Zq410Emulator.h"
#include "sim/zq410/Zq410Presets.h"
#include "zqlink/agent/MOFactory.h"
#include "zqlink/agent/MOServers.h"
#include "zqlink/applet/VirtualDiskConfigModel.h"
#include "zqlink/model/MOAgent.h"
#include "zqlink/model/MOController.h"
#include "zqlink/model/MODriveGroup.h"
#include "zqlink/model/MOLogDrive.h"
#include "zqlink/model/MOPartition.h"
#include "zqlink/model/MOPhyDevice.h"
#include "zqlink/remote/MOSocketServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

using hd::zq410::DeviceSpec;
using hd::zq410::Emulator;
using hd::zq410::EmulatorOptions;

namespace {

const char* kPort0 = "\\\\.\\scsi0:";

std::string Text(const FNCString& s) { return std::string(s.Data(), s.Length()); }

// The two overrides stand in for the user interface: no dialog is shown, and the capacity asked
// for is simply the size that the model already holds.
class TestModel : public VirtualDiskConfigModel {
public:
    using VirtualDiskConfigModel::VirtualDiskConfigModel;
    bool RunDialog() override { return false; }
    std::int32_t GetRequestedCapacity() const override { return GetRequestedSize(); }
};

// Each test sets up the emulated hardware with Preset or Devices, then connects and builds the
// model with Open. The last test creates the controller and the model by hand, because it has to
// make drive groups in between.
class ModelTest : public hosttest::EmulatedControllerTest {
protected:
    void SetUp() override
    {
        // As fast as the 30 s exchanges between the client and the object
        // server allow on a loaded machine.
        hd::win32::SetTimeScale(hdtest::MaxTimeScale(30000));
        // A fatal failure inside StartServer only returns from StartServer; this wrapper makes
        // SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(StartServer("agenthost"));
    }

    void TearDown() override
    {
        // The model works on the plain pointer it got from controller.Get(), so it has to go while
        // the controller and the server still exist.
        model.reset();
        StopServer();
    }

    void Open()
    {
        MOStatusHandle status;
        // Passing the assertion means that controller is set, which the next line and Device rely
        // on.
        ASSERT_NE(OpenController(status), nullptr);
        model = std::make_unique<TestModel>(controller.Get(), nullptr);
    }

    CMOPhyDevice* Device(int c, int t) { return controller->FindPhyDevice(c, t); }

    // The result is a set, so a test can compare the members of a choice without depending on
    // their order. A partition is listed under the name of its drive group.
    std::set<std::string> ChoiceNames(const StorageChoice& choice)
    {
        std::set<std::string> names;
        MOStatusHandle s;
        for (CMOPhyDevice* d : choice.devices)
            names.insert(Text(d->GetName(s)));
        for (CMOPartition* p : choice.partitions)
            names.insert(Text(p->GetDriveGroup(s)->GetName(s)));
        return names;
    }

    std::unique_ptr<TestModel> model;
};

TEST_F(ModelTest, DefaultPresetOffersItsSixReadyDisksAndNoGroup)
{
    Preset("default");
    Open();
    const StorageChoiceList& choices = model->GetStorageChoices();
    ASSERT_EQ(choices.Size(), 1u);
    EXPECT_EQ(choices.At(0)->kind, StorageChoice::DeviceSet);
    EXPECT_EQ(choices.At(0)->devices.Entries(), 6u);
    EXPECT_EQ(choices.At(0)->capacityMB, 33791);
    EXPECT_EQ(model->GetAvailableDevices().Entries(), 6u);
    MOStatusHandle s;
    EXPECT_EQ(Text(model->GetControllerName()), Text(controller->GetName(s)));
    // Before anything is selected the model stands at no RAID and a size of 1 MB.
    EXPECT_EQ(model->GetRaidCode(), VirtualDiskConfigModel::kNoRaid);
    EXPECT_EQ(model->GetRequestedSize(), 1);
}

TEST_F(ModelTest, DefaultPresetCandidatesAndBestFit)
{
    Preset("default");
    Open();
    std::set<int> vertices;
    for (const auto& c : model->Candidates())
        vertices.insert(c->vertex);
    // A vertex number is not a RAID level: vertex 3 below carries RAID code 5. Vertex 4 is missing
    // here, and the end of this test uses it as the vertex without a candidate.
    EXPECT_EQ(vertices, (std::set<int>{0, 2, 3, 5}));

    VertexCandidate* raid5 = model->FindCandidate(3);
    ASSERT_NE(raid5, nullptr);
    EXPECT_EQ(raid5->raidCode, 5u);
    EXPECT_EQ(raid5->minimumMB, 1);
    EXPECT_EQ(raid5->maximumMB, 18431);

    model->SelectVertex(3);
    EXPECT_EQ(model->GetCurrentCandidate(), raid5);
    EXPECT_EQ(model->GetRaidCode(), 5u);

    // The function is static and returns nothing; its answer is left in the candidate's best
    // field. The smaller set of three disks holds 4000 MB, while 18431 MB, the candidate's
    // maximum, needs the larger set.
    VirtualDiskConfigModel::FindBestFitGroup(raid5, 4000);
    ASSERT_NE(raid5->best, nullptr);
    EXPECT_EQ(ChoiceNames(*raid5->best), (std::set<std::string>{"DISK020", "DISK120", "DISK220"}));
    VirtualDiskConfigModel::FindBestFitGroup(raid5, 18431);
    ASSERT_NE(raid5->best, nullptr);
    EXPECT_EQ(ChoiceNames(*raid5->best), (std::set<std::string>{"DISK030", "DISK130", "DISK230"}));
    // Nothing holds more: the last best choice stays; a request of 0 changes nothing.
    StorageChoice* before = raid5->best;
    // One MB above the maximum of 18431, so no choice can hold it.
    VirtualDiskConfigModel::FindBestFitGroup(raid5, 18432);
    VirtualDiskConfigModel::FindBestFitGroup(raid5, 0);
    VirtualDiskConfigModel::FindBestFitGroup(raid5, -5);
    EXPECT_EQ(raid5->best, before);

    // A vertex without a candidate changes nothing.
    model->SelectVertex(4);
    EXPECT_EQ(model->GetCurrentCandidate(), raid5);
    EXPECT_EQ(model->GetRaidCode(), 5u);
}

TEST_F(ModelTest, NoFreeDeviceStillGivesAnEmptyDeviceSet)
{
    Preset("empty");
    Open();
    // The device set is listed even when it has no members, so the first entry of the list exists
    // without any free disk. It yields no candidates, though.
    ASSERT_EQ(model->GetStorageChoices().Size(), 1u);
    EXPECT_EQ(model->GetStorageChoices().At(0)->kind, StorageChoice::DeviceSet);
    EXPECT_EQ(model->GetStorageChoices().At(0)->capacityMB, 0);
    EXPECT_TRUE(model->Candidates().empty());
}

TEST_F(ModelTest, CapacitiesAreSummedWithoutWrapping)
{
    // Three devices of nearly 2 TB each: a 32-bit sum of their blocks wraps.
    Devices({{{0, 0}, 0xFFFFFFFE}, {{1, 0}, 0xFFFFFFFE}, {{0, 1}, 0xFFFFFFFE}});
    Open();
    ASSERT_EQ(model->GetStorageChoices().Size(), 1u);
    // Capacities are last block addresses.
    EXPECT_EQ(model->GetStorageChoices().At(0)->capacityMB, 6291455);
    // The result is a signed 32-bit number of MB, so a block count too large for it is held at the
    // greatest value instead of turning negative.
    EXPECT_EQ(BlocksToMB(~std::uint64_t{0}), 0x7FFFFFFF);
}

TEST_F(ModelTest, HandMadeDeviceChoiceAndItsRaidOptions)
{
    // With 512-byte blocks these are a 2 GB and a 4 GB disk. The sizes differ so that the options
    // below show which disk sets the limit.
    Devices({{{0, 0}, 0x003FFFFF}, {{1, 0}, 0x007FFFFF}});
    Open();
    ASSERT_TRUE(model->IsDeviceName("DISK000"));
    // The name has to match as a whole: neither a shortened nor a lengthened device name counts.
    EXPECT_FALSE(model->IsDeviceName("DISK00"));
    EXPECT_FALSE(model->IsDeviceName("DISK0000"));

    model->AddStorageByName("DISK000");
    EXPECT_EQ(model->GetSelectionKind(), 1);
    RaidOptionList options = model->CopyRaidOptions();
    // One device alone leaves a single option, reported as level 7.
    ASSERT_EQ(options.Entries(), 1u);
    EXPECT_EQ(options[0].raidLevel, 7u);

    model->AddStorageByName("DISK100");
    options = model->CopyRaidOptions();
    ASSERT_EQ(options.Entries(), 2u);
    EXPECT_EQ(options[0].raidLevel, 0u);
    // Option capacities are in blocks, not MB. The smaller disk sets the share of both, so level 0
    // gives 2 * 4194303 = 8388606 blocks and level 1 gives 4194303; the rest of the larger disk is
    // not counted.
    EXPECT_EQ(options[0].capacity, 2u * 0x003FFFFFu);
    EXPECT_EQ(options[1].raidLevel, 1u);
    EXPECT_EQ(options[1].capacity, 0x003FFFFFu);

    // Adding by name twice appends twice; removing takes one away.
    model->AddStorageByName("DISK100");
    EXPECT_EQ(model->ChosenDevices().Entries(), 3u);
    model->RemoveStorageByName("DISK100");
    model->RemoveStorageByName("DISK100");
    model->RemoveStorageByName("DISK000");
    EXPECT_TRUE(model->ChosenDevices().IsEmpty());
    EXPECT_TRUE(model->CopyRaidOptions().IsEmpty());
    // Removing the last device leaves the kind at 1. ClearSelection below is what sets it back to
    // 0.
    EXPECT_EQ(model->GetSelectionKind(), 1);

    // Adds by pointer instead of by name, so that ClearSelection has something to drop.
    model->AddSelectedDevice(Device(0, 0));
    model->ClearSelection();
    EXPECT_EQ(model->GetSelectionKind(), 0);
    EXPECT_TRUE(model->CopyDeviceList().IsEmpty());
}

TEST_F(ModelTest, AGroupOffersOnlyItsFreeSpace)
{
    Devices({{{0, 0}, 0x003FFFFF}, {{1, 0}, 0x003FFFFF}, {{0, 1}, 0x003FFFFF}, {{1, 1}, 0x003FFFFF}});
    MOStatusHandle s;
    // Open would build the model at once. Here the groups have to exist first, so that the model
    // finds them when it gathers its storage.
    controller = CreateController(kPort0, &agent, s);
    ASSERT_NE(controller.Get(), nullptr);
    // Group A: a 1000 MB mirror, the rest free. Group B: taken whole.
    ASSERT_NE(controller->CreateDriveGroup({Device(0, 0), Device(1, 0)}, 1, 1000, 3, s), nullptr);
    // 0x003FFFFF blocks are 2047 whole MB, so a mirror of 2047 MB leaves group B no free MB to
    // offer.
    ASSERT_NE(controller->CreateDriveGroup({Device(0, 1), Device(1, 1)}, 1, 2047, 3, s), nullptr);
    model = std::make_unique<TestModel>(controller.Get(), nullptr);

    const StorageChoiceList& choices = model->GetStorageChoices();
    ASSERT_EQ(choices.Size(), 2u);
    EXPECT_EQ(choices.At(0)->kind, StorageChoice::DeviceSet);
    // All four disks belong to groups, so the device set is empty and its 0 MB sorts it in front
    // of the group.
    EXPECT_EQ(choices.At(0)->capacityMB, 0);
    const StorageChoice* group = choices.At(1);
    ASSERT_EQ(group->kind, StorageChoice::DeviceGroup);
    EXPECT_EQ(Text(group->group->GetName(s)), "DevGrpA");
    // This counts the raw free space on both disks. Each has 4194303 - 1000 * 2048 = 2146303
    // blocks left; twice that is 4292606 blocks, or 2095 MB.
    EXPECT_EQ(group->capacityMB, 2095);
    ASSERT_NE(group->freePartition, nullptr);
    // A free partition is known by having no logical drive.
    EXPECT_EQ(group->freePartition->GetLogDrive(s), nullptr);

    EXPECT_EQ(model->FindChoiceIndexByName("DevGrpA"), 1);
    // Group B exists on the controller but has nothing free, so the model does not list it, and
    // looking it up by name fails as for an unknown name.
    EXPECT_EQ(model->FindChoiceIndexByName("DevGrpB"), -1);
    EXPECT_FALSE(model->IsDeviceName("DevGrpA"));
    EXPECT_EQ(model->FindPartitionByName("DevGrpA"), group->freePartition);
    EXPECT_EQ(model->FindPartitionByName("DevGrpB"), nullptr);

    model->AddStorageByName("DevGrpA");
    // Partitions have kind 0, which is also the kind of a cleared selection, so the kind alone
    // does not tell whether anything is chosen.
    EXPECT_EQ(model->GetSelectionKind(), 0);
    ASSERT_EQ(model->ChosenPartitions().Entries(), 1u);
    EXPECT_EQ(model->ChosenPartitions().First(), group->freePartition);
    RaidOptionList options = model->CopyRaidOptions();
    ASSERT_EQ(options.Entries(), 2u);
    EXPECT_EQ(options[1].raidLevel, 1u);
    // A mirror can use half of the raw free space: 2146303 blocks, shifted right by 11, are 1047
    // MB. Together with the 1000 MB already taken that makes the 2047 MB of one disk.
    EXPECT_EQ(options[1].capacity >> 11, 1047u);

    // Removing the group's row takes back every chosen partition of the group.
    model->AddSelectedPartition(group->freePartition);
    model->AddStorageByName("DevGrpA");
    // The same partition is now listed three times: once by name, once by pointer and once more by
    // name.
    EXPECT_EQ(model->ChosenPartitions().Entries(), 3u);
    model->RemoveStorageByName("DevGrpA");
    EXPECT_TRUE(model->ChosenPartitions().IsEmpty());
    EXPECT_TRUE(model->CopyRaidOptions().IsEmpty());
}

// ---------------------------------------------------------------------------
// The choice lists and best fit without a controller

std::unique_ptr<StorageChoice> Choice(int kind, std::int32_t mb, int members)
{
    auto c = std::make_unique<StorageChoice>();
    c->kind = kind;
    // Both capacities get the same value, so the tests do not depend on which of them the ordering
    // and best fit read.
    c->capacityMB = c->usableMB = mb;
    for (int i = 0; i < members; ++i) {
        // Null members are enough here because the tests need only their number. A DeviceGroup
        // choice gets none, whatever count is passed.
        if (kind == StorageChoice::DeviceSet)
            c->devices.Append(nullptr);
        else if (kind == StorageChoice::PartitionSet)
            c->partitions.Append(nullptr);
    }
    return c;
}

TEST(StorageChoiceOrder, AscendingWithEqualChoicesKeptTogether)
{
    StorageChoiceList list;
    // Insert takes ownership and hands back a plain pointer, which stays good while the list
    // lives. The pointers let the test tell apart choices with equal contents.
    StorageChoice* big = list.Insert(Choice(StorageChoice::DeviceSet, 500, 2));
    StorageChoice* small = list.Insert(Choice(StorageChoice::DeviceSet, 100, 2));
    StorageChoice* sameAsBig = list.Insert(Choice(StorageChoice::DeviceSet, 500, 2));
    // Equal in size to big but of another kind, so it does not join the two equal choices. It goes
    // before the first entry that is not smaller, which is big.
    StorageChoice* otherKind = list.Insert(Choice(StorageChoice::DeviceGroup, 500, 0));
    StorageChoice* middle = list.Insert(Choice(StorageChoice::PartitionSet, 300, 1));
    ASSERT_EQ(list.Size(), 5u);
    EXPECT_EQ(list.At(0), small);
    EXPECT_EQ(list.At(1), middle);
    // A new choice goes before the first that is not smaller, unless an equal one exists.
    EXPECT_EQ(list.At(2), otherKind);
    EXPECT_EQ(list.At(3), big);
    EXPECT_EQ(list.At(4), sameAsBig);
    EXPECT_EQ(list.IndexOf(middle), 1);
    EXPECT_EQ(list.IndexOf(nullptr), -1);
    EXPECT_EQ(list.At(5), nullptr);
}

TEST(StorageChoiceOrder, BestFitTakesTheFirstSmallestThatHolds)
{
    VertexCandidate candidate;
    // This choice and the next are equal, and the later one is placed behind, so a request that
    // fits both has to return this one.
    StorageChoice* a = candidate.choices.Insert(Choice(StorageChoice::DeviceSet, 200, 2));
    candidate.choices.Insert(Choice(StorageChoice::DeviceSet, 200, 2));
    StorageChoice* c = candidate.choices.Insert(Choice(StorageChoice::DeviceSet, 900, 3));
    struct Case {
        std::int32_t size;
        StorageChoice* best;
    } cases[] = {{150, a}, {200, a}, {201, c}, {900, c}, {901, c}, {0, c}, {150, a}, {-1, a}};
    // The cases share one candidate, so their order matters: 901, which nothing holds, and 0 both
    // keep c from the 900 before them; 150 then moves back to a, and -1 keeps that.
    for (const Case& k : cases) {
        VirtualDiskConfigModel::FindBestFitGroup(&candidate, k.size);
        EXPECT_EQ(candidate.best, k.best) << k.size;
    }
    // A null candidate is accepted and does nothing; the test passes by getting through the call.
    VirtualDiskConfigModel::FindBestFitGroup(nullptr, 10);
}

} // namespace
