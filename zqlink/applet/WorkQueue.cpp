/*
 * Carries counted messages from posters on several threads to subscribers on one event thread.
 * Insert puts a message into the deque with a reference of the queue's own and resumes the loop;
 * Run pops it, Deliver offers it to the subscribers, and the loop then drops that reference. The
 * deque and the subscriber list have separate mutexes, and neither is held while a subscriber
 * runs. EventThread wraps the thread around Run: Stop only asks it to end, so Wait must follow
 * before the queue may go.
 */
#include "zqlink/applet/WorkQueue.h"

#include "zqlink/applet/ControllerNode.h"
#include "zqlink/model/MOObject.h"

#include <algorithm>
#include <functional>
#include <thread>

namespace {

// The low bit is forced on so that an id is never 0, the value deliveringThread_ holds while no
// loop runs.
std::uint64_t ThisThreadId() { return std::hash<std::thread::id>{}(std::this_thread::get_id()) | 1u; }

} // namespace

// ------------------------------------------------------------------ messages

QueuedMessage* QueuedMessage::CastTo(std::uint32_t kind) { return kind == kMessageAny ? this : nullptr; }

std::ostream& QueuedMessage::Describe(std::ostream& out) const { return out << "---Message Description---\n"; }

std::int32_t QueuedMessage::AddRef() { return ++refs_; }

std::int32_t QueuedMessage::Release()
{
    // The count is read once, from the decrement itself. After it another thread may drop the last
    // reference, so no member may be touched unless this call reached 0.
    const std::int32_t left = --refs_;
    if (left == 0)
        delete this;
    return left;
}

std::ostream& operator<<(std::ostream& out, const QueuedMessage& message) { return message.Describe(out); }

FNRef<CMOObject> ObjectReference(CMOObject* object)
{
    // TryAddRef refuses an object already on its way out, and the result is then null. Adopt takes
    // over the reference just gained, so exactly one is given back later.
    return FNRef<CMOObject>::Adopt(object && object->TryAddRef() ? object : nullptr);
}

FNCString HostIdOf(IAppletSystem* system)
{
    const char* text = nullptr;
    // No system, a failed call and a null text all end as the empty string, so callers need no
    // check of their own.
    if (!system || system->GetHostId(&text) != S_OK || !text)
        return FNCString();
    return FNCString(text);
}

// The id is asked for here, on the thread that creates the message, so Describe later needs no
// call into the system.
QueryHostMessage::QueryHostMessage(IAppletSystem* system) : hostId_(HostIdOf(system)), system_(system) {}

QueuedMessage* QueryHostMessage::CastTo(std::uint32_t kind)
{
    // Kind 2 and kind 0 both give this message, the latter through the base; kind 8, for example,
    // gives null.
    return kind == kQueryHostMessage ? this : QueuedMessage::CastTo(kind);
}

std::ostream& QueryHostMessage::Describe(std::ostream& out) const
{
    QueuedMessage::Describe(out);
    return out << "Query host at id: " << hostId_.Data() << "\n";
}

HostControllersMessage::HostControllersMessage(CMOObject* controller, IAppletSystem* system)
    : system_(system), hostId_(HostIdOf(system)), object_(ObjectReference(controller))
{
}

QueuedMessage* HostControllersMessage::CastTo(std::uint32_t kind)
{
    return kind == kHostControllersMessage ? this : QueuedMessage::CastTo(kind);
}

std::ostream& HostControllersMessage::Describe(std::ostream& out) const
{
    QueuedMessage::Describe(out);
    out << "Origin: " << hostId_.Data() << "\n";
    if (object_)
        out << "Object: " << object_->GetObjectName().Data() << "\n";
    return out;
}

ControllerNodeMessage::ControllerNodeMessage(std::unique_ptr<ControllerNode> node) : node_(std::move(node)) {}

ControllerNodeMessage::~ControllerNodeMessage() = default;

QueuedMessage* ControllerNodeMessage::CastTo(std::uint32_t kind)
{
    return kind == kControllerNodeMessage ? this : QueuedMessage::CastTo(kind);
}

std::ostream& ControllerNodeMessage::Describe(std::ostream& out) const
{
    QueuedMessage::Describe(out);
    // Held for the whole description, so that TakeNode on another thread cannot move the node away
    // between the test and its use.
    std::lock_guard<std::mutex> lock(mutex_);
    if (node_) {
        out << "Object: " << node_->GetControllerNameText().Data() << "\n";
        CMOObject* controller = node_->GetControllerObject();
        out << "Origin: " << (controller ? controller->GetServerTypeName().Data() : "") << "\n";
    }
    return out;
}

// The pointer is good only while the message still owns the node; once TakeNode has run, its
// lifetime is up to the taker.
ControllerNode* ControllerNodeMessage::GetNode() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return node_.get();
}

std::unique_ptr<ControllerNode> ControllerNodeMessage::TakeNode()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving out leaves node_ null, which is why a second taker gets null and the node has one
    // owner at a time.
    return std::move(node_);
}

UpdateNotice::UpdateNotice(CMOObject* object, std::uint8_t flag, std::uint32_t code)
    : flag_(flag), object_(ObjectReference(object)), code_(code)
{
}

QueuedMessage* UpdateNotice::CastTo(std::uint32_t kind)
{
    return kind == kUpdateNotice ? this : QueuedMessage::CastTo(kind);
}

std::ostream& UpdateNotice::Describe(std::ostream& out) const
{
    QueuedMessage::Describe(out);
    // The cast makes the stream print the flag as a number; a std::uint8_t would come out as a
    // character.
    out << "Update Notice state: " << static_cast<unsigned>(flag_) << "\n";
    if (object_)
        out << "Object: " << object_->GetObjectName().Data() << "\n";
    return out;
}

ExceptionMessage::ExceptionMessage(const FNCString& text, std::uint32_t code, IAppletSystem* system)
    : system_(system), hostId_(HostIdOf(system)), text_(text), code_(code)
{
}

QueuedMessage* ExceptionMessage::CastTo(std::uint32_t kind)
{
    return kind == kExceptionMessage ? this : QueuedMessage::CastTo(kind);
}

std::ostream& ExceptionMessage::Describe(std::ostream& out) const
{
    QueuedMessage::Describe(out);
    return out << "Origin: " << hostId_.Data() << "\n"
               << "Exception: " << text_.Data() << "\n";
}

// ---------------------------------------------------------------- work queue

WorkQueue::WorkQueue() = default;

WorkQueue::~WorkQueue() { Clear(); }

void WorkQueue::Clear()
{
    std::deque<QueuedMessage*> left;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // The messages are swapped out under the lock and released after it, since a last Release
        // runs destructors that let go of systems, objects and nodes.
        left.swap(messages_);
    }
    for (QueuedMessage* message : left)
        message->Release();
}

void WorkQueue::Subscribe(QueueSubscriber* subscriber)
{
    if (!subscriber)
        return;
    std::lock_guard<std::mutex> lock(subscriberMutex_);
    subscribers_.push_back(subscriber);
}

void WorkQueue::Unsubscribe(QueueSubscriber* subscriber)
{
    // Erasing comes before waiting: Deliver looks the subscriber up again under this mutex, so no
    // new delivery to it can begin. One call removes one entry, so a subscriber added twice stays
    // in once.
    std::unique_lock<std::mutex> lock(subscriberMutex_);
    auto it = std::find(subscribers_.begin(), subscribers_.end(), subscriber);
    if (it != subscribers_.end())
        subscribers_.erase(it);
    // A subscriber that unsubscribes from inside its own delivery must not
    // wait for itself.
    if (deliveringThread_.load() == ThisThreadId())
        return;
    // The wait gives up the mutex so that Deliver can clear delivering_. The caller must not hold
    // a lock that the subscriber's HandleMessage needs, or neither side gets on.
    idle_.wait(lock, [&] { return delivering_ != subscriber; });
}

void WorkQueue::Post(QueuedMessage* message) { Insert(message, false); }

// Successive front posts come out in reverse: A then B, both put in front, are delivered B, A.
void WorkQueue::PostFront(QueuedMessage* message) { Insert(message, true); }

void WorkQueue::Insert(QueuedMessage* message, bool front)
{
    if (!message)
        return;
    // Taken before the message becomes visible to the loop, so the poster may release its own
    // reference as soon as the post returns.
    message->AddRef();
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (front)
        messages_.push_front(message);
    else
        messages_.push_back(message);
    // Under the lock: the loop lets go of its thread object under it too, so
    // a late poster never wakes a thread object that is being deleted.
    if (WaitableObject* thread = thread_.load())
        thread->Resume();
}

std::size_t WorkQueue::Pending() const
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    return messages_.size();
}

void WorkQueue::Deliver(QueuedMessage* message)
{
    std::vector<QueueSubscriber*> order;
    {
        std::lock_guard<std::mutex> lock(subscriberMutex_);
        // The offer walks a copy, so lists may change while a subscriber runs. One that subscribes
        // meanwhile first sees the next message.
        order = subscribers_;
    }
    for (QueueSubscriber* subscriber : order) {
        {
            std::lock_guard<std::mutex> lock(subscriberMutex_);
            // One that left since the offer began is skipped.
            if (std::find(subscribers_.begin(), subscribers_.end(), subscriber) == subscribers_.end())
                continue;
            delivering_ = subscriber;
        }
        // Runs with no lock held. The subscriber may unsubscribe and even be destroyed in this
        // call, so its pointer is not used again afterwards.
        const std::uint32_t result = subscriber->HandleMessage(message);
        {
            std::lock_guard<std::mutex> lock(subscriberMutex_);
            delivering_ = nullptr;
        }
        idle_.notify_all();
        // With subscribers A, B and C, an answer of 9999 from B means C is not offered this
        // message.
        if (result == kStopOffer)
            break;
    }
}

std::uint32_t WorkQueue::Run(WaitableObject* thread)
{
    thread_.store(thread);
    deliveringThread_.store(ThisThreadId());
    // The stop request is tested once per message: a delivery under way is finished, while
    // messages still queued stay there for a later start or for Clear.
    while (!IsStopRequested()) {
        QueuedMessage* message = nullptr;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (!messages_.empty()) {
                message = messages_.front();
                messages_.pop_front();
            }
        }
        if (!message) {
            // A post after the test resumes the thread before it suspends:
            // the resume is kept and the suspension returns at once.
            thread->Suspend();
            // Waking proves nothing: it may be a post, a stop or a resume left from an earlier
            // post, so both tests are made again.
            continue;
        }
        Deliver(message);
        // Gives back the reference Insert took, which passed to the loop with the pop.
        message->Release();
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        thread_.store(nullptr);
    }
    deliveringThread_.store(0);
    return 0;
}

// -------------------------------------------------------------- event thread

EventThread::EventThread(WorkQueue* queue) : queue_(queue) {}

EventThread::~EventThread()
{
    if (thread_ && !thread_->IsFinished()) {
        Stop();
        Wait();
    }
}

std::uint32_t EventThread::Start()
{
    if (thread_ && !thread_->IsFinished())
        return 0;
    thread_.reset();
    // A stop request left from the previous run would make the new loop end before its first
    // message.
    queue_->ClearStopRequest();
    thread_ = std::make_unique<ThreadObject>(queue_);
    return thread_->Start();
}

bool EventThread::Stop()
{
    if (!thread_)
        return false;
    return thread_->Stop();
}

bool EventThread::Resume() { return thread_ ? thread_->Resume() : false; }

bool EventThread::Wait() { return thread_ ? thread_->Wait() : true; }

bool EventThread::IsFinished() { return !thread_ || thread_->IsFinished(); }
