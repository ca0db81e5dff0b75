#pragma once
// The applet's work queue: producers on any thread (the host adding systems,
// socket workers with change notices, the connection manager) post counted
// messages; one event thread takes them off in order and offers each to the
// subscribers (the applet object, the connection manager) in subscription
// order until one answers kStopOffer.
//
// A message holds what it carries by reference (system, managed object), so
// it stays good however long it waits. Subscribers run without any queue lock
// held: a subscriber may call into the host, which may call back into the
// applet; Unsubscribe returns only once no delivery to that subscriber runs.
#include "foundation/FNCString.h"
#include "foundation/FNRef.h"
#include "foundation/Threads.h"
#include "zqlink/applet/AppletInterfaces.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

class CMOObject;
class CMOController;
class ControllerNode;
class EventThread;

enum MessageKind : std::uint32_t {
    kMessageAny = 0,
    kQueryHostMessage = 2,
    kHostControllersMessage = 3,
    kControllerNodeMessage = 4,
    kUpdateNotice = 7,
    kExceptionMessage = 8,
};

// The base of every message. Counted: 1 at construction (the creator's).
class QueuedMessage {
public:
    QueuedMessage() = default;
    QueuedMessage(const QueuedMessage&) = delete;
    QueuedMessage& operator=(const QueuedMessage&) = delete;

    // The message itself for its own kind and for 0, else null.
    virtual QueuedMessage* CastTo(std::uint32_t kind);
    // "---Message Description---" and the lines of the class.
    virtual std::ostream& Describe(std::ostream& out) const;
    std::int32_t AddRef();
    std::int32_t Release();
    std::int32_t RefCount() const { return refs_.load(); }

protected:
    virtual ~QueuedMessage() = default;

private:
    std::atomic<std::int32_t> refs_{1};
};

std::ostream& operator<<(std::ostream& out, const QueuedMessage& message);

// A reference to a managed object that keeps a counted object alive and
// never deletes one that its creator owns (the agent proxy owns its
// proxies): a finder's reference. Null for an object being deleted.
FNRef<CMOObject> ObjectReference(CMOObject* object);

// The text a system answers for its host id ("" when it answers none).
FNCString HostIdOf(IAppletSystem* system);

// AddSystem asks the connection manager to connect to a system.
class QueryHostMessage : public QueuedMessage {
public:
    explicit QueryHostMessage(IAppletSystem* system);
    QueuedMessage* CastTo(std::uint32_t kind) override;
    std::ostream& Describe(std::ostream& out) const override;
    const FNCString& GetHostId() const { return hostId_; }
    IAppletSystem* GetSystem() const { return system_.Get(); }

private:
    FNCString hostId_;
    FNRef<IAppletSystem> system_;
};

// One controller of a connected system, to be made into a node.
class HostControllersMessage : public QueuedMessage {
public:
    HostControllersMessage(CMOObject* controller, IAppletSystem* system);
    QueuedMessage* CastTo(std::uint32_t kind) override;
    std::ostream& Describe(std::ostream& out) const override;
    const FNCString& GetHostId() const { return hostId_; }
    IAppletSystem* GetSystem() const { return system_.Get(); }
    CMOObject* GetObject() const { return object_.Get(); }

private:
    FNRef<IAppletSystem> system_;
    FNCString hostId_;
    FNRef<CMOObject> object_;
};

// A controller node ready for the host's tree. The message owns the node
// until a subscriber takes it.
class ControllerNodeMessage : public QueuedMessage {
public:
    explicit ControllerNodeMessage(std::unique_ptr<ControllerNode> node);
    QueuedMessage* CastTo(std::uint32_t kind) override;
    std::ostream& Describe(std::ostream& out) const override;
    ControllerNode* GetNode() const;
    // Hands the node over; null when it was taken already.
    std::unique_ptr<ControllerNode> TakeNode();

protected:
    ~ControllerNodeMessage() override;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<ControllerNode> node_;
};

// A managed object changed: flag 1 a refresh, 0 an event with its code.
class UpdateNotice : public QueuedMessage {
public:
    UpdateNotice(CMOObject* object, std::uint8_t flag, std::uint32_t code);
    QueuedMessage* CastTo(std::uint32_t kind) override;
    std::ostream& Describe(std::ostream& out) const override;
    CMOObject* GetObject() const { return object_.Get(); }
    std::uint8_t GetFlag() const { return flag_; }
    std::uint32_t GetCode() const { return code_; }

private:
    std::uint8_t flag_;
    FNRef<CMOObject> object_;
    std::uint32_t code_;
};

// A system could not be connected: the host shows it without controllers.
class ExceptionMessage : public QueuedMessage {
public:
    ExceptionMessage(const FNCString& text, std::uint32_t code, IAppletSystem* system);
    QueuedMessage* CastTo(std::uint32_t kind) override;
    std::ostream& Describe(std::ostream& out) const override;
    IAppletSystem* GetSystem() const { return system_.Get(); }
    const FNCString& GetHostId() const { return hostId_; }
    const FNCString& GetText() const { return text_; }
    std::uint32_t GetCode() const { return code_; }

private:
    FNRef<IAppletSystem> system_;
    FNCString hostId_;
    FNCString text_;
    std::uint32_t code_;
};

class QueueSubscriber {
public:
    virtual ~QueueSubscriber() = default;
    // kStopOffer keeps the message from the subscribers after this one.
    virtual std::uint32_t HandleMessage(QueuedMessage* message) = 0;
};

constexpr std::uint32_t kStopOffer = 9999;

class WorkQueue : public MORunnable {
public:
    WorkQueue();
    // Releases the messages still queued, undelivered. The event thread must
    // have ended.
    ~WorkQueue() override;

    void Subscribe(QueueSubscriber* subscriber);
    // Returns once no delivery to the subscriber runs (at once when called
    // from that delivery itself).
    void Unsubscribe(QueueSubscriber* subscriber);
    // Both add a reference of the queue's; the poster keeps its own. Null is ignored.
    void Post(QueuedMessage* message);
    void PostFront(QueuedMessage* message);

    // The dispatch loop, on the event thread.
    std::uint32_t Run(WaitableObject* thread) override;

    std::size_t Pending() const;
    // Releases the messages still queued, undelivered.
    void Clear();

private:
    void Insert(QueuedMessage* message, bool front);
    void Deliver(QueuedMessage* message);

    std::atomic<WaitableObject*> thread_{nullptr};
    mutable std::mutex queueMutex_;
    std::deque<QueuedMessage*> messages_;
    std::mutex subscriberMutex_;
    std::condition_variable idle_;
    std::vector<QueueSubscriber*> subscribers_;
    QueueSubscriber* delivering_ = nullptr; // the subscriber being run, under subscriberMutex_
    std::atomic<std::uint64_t> deliveringThread_{0};
};

// The thread that runs a work queue. It suspends itself while the queue is
// empty; every post resumes it, and a post that lands between its empty test
// and its suspension is kept, so the thread does not sleep on a message.
class EventThread {
public:
    explicit EventThread(WorkQueue* queue);
    // Stops and joins the thread when it still runs.
    ~EventThread();
    EventThread(const EventThread&) = delete;
    EventThread& operator=(const EventThread&) = delete;

    // 2 started, 1 the thread could not be made, 0 it runs already.
    std::uint32_t Start();
    // Raises the stop request and wakes the thread; false without a thread.
    bool Stop();
    bool Resume();
    // Waits for the thread to end; true without a thread.
    bool Wait();
    bool IsFinished();

private:
    WorkQueue* queue_;
    std::unique_ptr<ThreadObject> thread_;
};
