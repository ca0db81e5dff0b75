/*
 * Checks the life of reference-counted objects together with the registry that finds them by
 * address and the agent that fronts such a registry. Objects start at count 0 and the registry
 * adds no reference of its own, while Find and List add one that the caller must give back. An
 * object that its keeper referenced is deleted when the count returns to 0; one that was never
 * referenced outlives its finders. Objects and registry may end in either order, and the last case
 * runs finders against the final release.
 */
#include "zqlink/model/MOAgent.h"
#include "zqlink/model/MOObjectRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// An object that counts its deletions.
class Counted : public CMOObject {
public:
    // The counter is borrowed and written by the destructor, so it must outlive the object; the
    // tests declare it first for that reason.
    explicit Counted(int* deleted) : deleted_(deleted) {}
    ~Counted() override { ++*deleted_; }

private:
    int* deleted_;
};

MOObjectAddress Addr(const char* object) { return MOObjectAddress("CMOSocketPhyDeviceServer", "h:1", object); }

} // namespace

TEST(MOReferences, CountsAndDeletion)
{
    int deleted = 0;
    auto* o = new Counted(&deleted);
    EXPECT_EQ(o->RefCount(), 0);
    EXPECT_EQ(o->Release(), 0); // no reference to give back: nothing happens
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(o->AddRef(), 1);
    EXPECT_EQ(o->AddRef(), 2);
    EXPECT_EQ(o->Release(), 1);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(o->Release(), 0); // from 1: deleted
    EXPECT_EQ(deleted, 1);
}

TEST(MOReferences, AFindersReferenceNeverDeletesAnUnheldObject)
{
    int deleted = 0;
    MOObjectRegistry registry;
    // This object is on the stack, so a delete by the finder's Release would be fatal. Going from
    // 1 to 0 must leave it alone here.
    Counted kept(&deleted); // kept by its creator, never referenced
    ASSERT_NE(registry.Insert(Addr("a"), &kept), nullptr);
    CMOObject* found = registry.Find(Addr("a"));
    ASSERT_EQ(found, &kept);
    // The single reference comes from Find; Insert added none.
    EXPECT_EQ(kept.RefCount(), 1);
    EXPECT_EQ(found->Release(), 0);
    EXPECT_EQ(deleted, 0);
    // This Find adds a reference too, which the next Release gives back.
    EXPECT_EQ(registry.Find(Addr("a")), &kept); // still there
    kept.Release();
}

TEST(MOReferences, HeldObjectsLiveByTheirCount)
{
    int deleted = 0;
    MOObjectRegistry registry;
    auto* o = new Counted(&deleted);
    // Taking this reference before the object can be found marks it as held. Without it the
    // finder's last Release would leave the object undeleted.
    o->AddRef(); // the keeper's reference
    ASSERT_NE(registry.Insert(Addr("a"), o), nullptr);
    CMOObject* found = registry.Find(Addr("a"));
    ASSERT_EQ(found, o);
    EXPECT_EQ(o->Release(), 1); // the keeper lets go; the finder still holds it
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(found->Release(), 0);
    EXPECT_EQ(deleted, 1);
    // The deleted object took itself out of the registry.
    EXPECT_EQ(registry.Entries(), 0u);
    EXPECT_EQ(registry.Find(Addr("a")), nullptr);
}

TEST(MORegistry, InsertRemoveFindList)
{
    int deleted = 0;
    MOObjectRegistry registry;
    Counted a(&deleted), b(&deleted);
    const MOObjectAddress* record = registry.Insert(Addr("a"), &a);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(*record, Addr("a"));
    // The refused insert must leave the first object in place, which the listing below confirms.
    EXPECT_EQ(registry.Insert(Addr("a"), &b), nullptr); // duplicate address
    EXPECT_EQ(registry.Insert(Addr("b"), nullptr), nullptr);
    ASSERT_NE(registry.Insert(Addr("b"), &b), nullptr);
    EXPECT_EQ(registry.Entries(), 2u);

    FNPtrList<CMOObject> all;
    // List adds a reference to each object it hands out, hence the count of 1 below; MOReleaseAll
    // gives them back and empties the list.
    registry.List(all);
    ASSERT_EQ(all.Entries(), 2u);
    EXPECT_EQ(all.At(0), &a);
    EXPECT_EQ(a.RefCount(), 1);
    MOReleaseAll(all);
    EXPECT_TRUE(all.IsEmpty());
    EXPECT_EQ(a.RefCount(), 0);

    EXPECT_TRUE(registry.Remove(Addr("a")));
    EXPECT_FALSE(registry.Remove(Addr("a")));
    EXPECT_EQ(registry.Find(Addr("a")), nullptr);
    EXPECT_TRUE(registry.Remove(&b));
    EXPECT_FALSE(registry.Remove(&b));
    EXPECT_EQ(registry.Entries(), 0u);
    // Both objects share this counter, so 0 shows that neither removal nor release deleted one.
    EXPECT_EQ(deleted, 0);
}

TEST(MORegistry, ObjectsOutliveOrPrecedeTheRegistry)
{
    int deleted = 0;
    // The registry is on the heap so that it can end before the survivor does.
    auto* registry = new MOObjectRegistry;
    Counted survivor(&deleted);
    registry->Insert(Addr("s"), &survivor);
    {
        Counted gone(&deleted);
        registry->Insert(Addr("g"), &gone);
    }
    // The object that went out of scope removed its own entry.
    EXPECT_EQ(registry->Entries(), 1u);
    delete registry; // the survivor forgets it, so its own end touches nothing
}

TEST(MORegistry, AgentRegistersByNames)
{
    CMOAgent agent;
    int deleted = 0;
    Counted o(&deleted);
    // The system name comes before the type name here, the reverse of the address constructor, and
    // both are plain strings.
    const MOObjectAddress* record = agent.RegisterObject("h:1", "CMOSocketPhyDeviceServer", "K\\chn0tgt1", &o);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->GetText(), "CMOSocketPhyDeviceServer\\h:1\\K\\chn0tgt1");
    o.SetAddress(record);
    CMOObject* found = agent.FindObject(MOObjectAddress(FNCString("CMOSocketPhyDeviceServer\\h:1\\K\\chn0tgt1")));
    EXPECT_EQ(found, &o);
    found->Release();
    agent.UnregisterObject(&o);
    EXPECT_EQ(agent.FindObject(*o.GetAddress()), nullptr);

    EXPECT_EQ(agent.GetOwner(), &agent); // its own owner
    EXPECT_TRUE(agent.GetControllers().IsEmpty());
    agent.AddController(nullptr);
    EXPECT_TRUE(agent.GetControllers().IsEmpty());
    LockGuard hold(agent.GetLock());
    // A successful TryLock adds a level that needs its own Unlock; the guard gives back just the
    // one it took.
    EXPECT_TRUE(agent.GetLock().TryLock()); // recursive for the holder
    agent.GetLock().Unlock();
}

TEST(MORegistry, FindersRaceTheLastRelease)
{
    // Threads find and release while the keeper drops the object: every find
    // gets a live object or none, and the object is deleted exactly once.
    for (int round = 0; round < 50; ++round) {
        // A plain int is enough: one thread deletes the object, and the joins come before the
        // count is read.
        int deleted = 0;
        MOObjectRegistry registry;
        auto* o = new Counted(&deleted);
        o->AddRef();
        registry.Insert(Addr("x"), o);
        std::atomic<bool> go{false};
        std::vector<std::thread> finders;
        for (int i = 0; i < 4; ++i)
            finders.emplace_back([&] {
                // Spinning on the flag lets the threads start close together, which makes an
                // overlap with the keeper's Release likelier.
                while (!go) {
                }
                for (int n = 0; n < 200; ++n)
                    if (CMOObject* f = registry.Find(Addr("x"))) {
                        // Other finders and the keeper may hold references at the same moment, so
                        // only the lower bound is certain.
                        EXPECT_GE(f->RefCount(), 1);
                        f->Release();
                    }
            });
        go = true;
        // This need not be the last reference: if a finder still holds one, that finder's Release
        // deletes the object.
        o->Release();
        for (auto& t : finders)
            t.join();
        EXPECT_EQ(deleted, 1);
        EXPECT_EQ(registry.Entries(), 0u);
    }
}
