/*
 * Holds the applet's process-wide state: the lock that switches the resource handle, the session
 * shared by its users, and the host's framework. The first StartSession builds the work queue, the
 * event thread and, if a factory is set, the connection manager; the last EndSession takes them
 * down. Controller events arrive through a sink, become notices on the queue and, unless they are
 * refreshes, go on to the framework's event sink. Separate mutexes guard the resource handle, the
 * session and the framework, and calls into the host are made without the framework's mutex.
 */
#include "zqlink/applet/AppletContext.h"

#include "platform/ui/Afx.h"
#include "platform/win32/Module.h"
#include "zqlink/applet/WorkQueue.h"
#include "zqlink/model/MOEventText.h"
#include "zqlink/remote/MOControllerEvents.h"

#include <ctime>

namespace {

constexpr GUID kNoCategory = GUID_NULL;

std::mutex g_serviceFactoryMutex;
ConnectionServiceFactory g_serviceFactory;

// The help-failed prompt of the application framework.
constexpr UINT kHelpFailedPrompt = 61703;

FNCString Today(const char* format)
{
    const std::time_t now = std::time(nullptr);
    // localtime_r fills a local, as localtime's shared buffer could be overwritten by another
    // thread.
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return FNCString(text);
}

// Caps instead of wrapping: a text of 70000 characters is passed as 65535, where a bare cast would
// give 4464.
WORD Length16(const FNCString& text)
{
    return static_cast<WORD>(text.Length() > 0xFFFF ? 0xFFFF : text.Length());
}

} // namespace

// Replaces the first %1 only: "%1 of %1" with "A" gives "A of %1". Text without a placeholder
// comes back unchanged.
FNCString FormatText(const FNCString& text, const FNCString& value)
{
    std::string s = text.Data();
    const std::string::size_type at = s.find("%1");
    if (at != std::string::npos)
        s.replace(at, 2, value.Data());
    return FNCString(s.c_str());
}

AppletContext& GetAppletContext()
{
    // Never destroyed: threads of the host may still ask for it while the
    // process ends.
    static AppletContext* context = new AppletContext;
    return *context;
}

// The thread that first asks for the context counts as the loader, which Lock lets through before
// a resource handle is bound.
AppletContext::AppletContext() : loader_(std::this_thread::get_id()) {}

AppletContext::~AppletContext() = default;

void AppletContext::Lock()
{
    // Other threads wait until BindResourceHandle has run, since before that they would load texts
    // from the wrong module. The loader must not wait, or it could never take the lock before
    // binding.
    if (std::this_thread::get_id() != loader_) {
        std::unique_lock<std::mutex> lock(boundMutex_);
        boundChanged_.wait(lock, [&] { return isBound_; });
    }
    mutex_.lock();
    // Only the outermost Lock saves and switches the handle. A nested one would save the applet's
    // own handle and lose the host's.
    if (depth_++ == 0) {
        owner_ = std::this_thread::get_id();
        saved_ = AfxGetResourceHandle();
        if (bound_)
            AfxSetResourceHandle(bound_);
    }
}

// Calls must pair with Lock on the same thread. For two nested locks depth_ goes 2, 1, 0, and the
// host's handle returns at 0, before another thread can get the mutex.
void AppletContext::Unlock()
{
    if (depth_ > 0 && --depth_ == 0) {
        owner_ = std::thread::id();
        AfxSetResourceHandle(saved_);
    }
    mutex_.unlock();
}

void AppletContext::BindResourceHandle(HINSTANCE handle)
{
    std::lock_guard<std::mutex> lock(boundMutex_);
    // The first handle stays and later ones are ignored. A null handle counts as bound too: it
    // wakes the waiters, and Lock then leaves the current handle alone.
    if (isBound_)
        return;
    bound_ = handle;
    isBound_ = true;
    boundChanged_.notify_all();
}

int AppletContext::ReleaseAll()
{
    // Copied before the loop, because Unlock changes depth_. A thread with three locks gets 3 back
    // and passes it to Reacquire; one that holds none gets 0, which makes Reacquire do nothing.
    const int depth = HeldByCurrentThread() ? depth_ : 0;
    for (int i = 0; i < depth; ++i)
        Unlock();
    return depth;
}

void AppletContext::Reacquire(int depth)
{
    for (int i = 0; i < depth; ++i)
        Lock();
}

HINSTANCE AppletContext::GetResourceHandle() const { return AfxGetResourceHandle(); }

// Reads from whatever resource handle is current, so hold the lock to get the applet's own texts.
// A text not found falls back to `builtIn`, or to empty when that is null; longer ones are cut at
// 1023 characters.
FNCString AppletContext::LoadText(UINT id, const char* builtIn) const
{
    char text[1024];
    const int n = LoadStringA(GetResourceHandle(), id, text, sizeof text);
    if (n <= 0)
        return FNCString(builtIn ? builtIn : "");
    return FNCString(text);
}

bool AppletContext::StartSession()
{
    std::lock_guard<std::mutex> session(sessionMutex_);
    // Later users only raise the count; each successful start needs its own EndSession.
    if (users_ > 0) {
        ++users_;
        return true;
    }
    queue_ = std::make_unique<WorkQueue>();
    // The thread gets a raw pointer to the queue, so the queue is made first and destroyed last.
    thread_ = std::make_unique<EventThread>(queue_.get());
    thread_->Start();
    // The proxies' controller events reach the session from now on.
    SetControllerEventSink([this](const MOControllerEvent& e) {
        ReportControllerEvent(e.object, e.refresh, e.code, e.b0, e.b1, e.b2);
    });
    // Copied under the mutex and called outside it, so a factory may itself replace the registered
    // one.
    ConnectionServiceFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_serviceFactoryMutex);
        factory = g_serviceFactory;
    }
    if (factory) {
        // A session without a factory is valid: it runs with no manager, and GetConnectionManager
        // answers null.
        manager_ = factory();
        if (!manager_ || !manager_->Start(*queue_)) {
            {
                AppletContextLock lock;
                ReportError(FNCString(), kNoCategory, LoadText(8298, "ZQ410 System Management"), 2,
                            LoadText(8296, "Allocation Failed."),
                            LoadText(8236, "The ZQ410 failed to initialize client connection management. No "
                                           "agent information will be reported in the GUI."));
            }
            SetControllerEventSink({});
            // The thread is stopped and waited for before the manager and the queue go. users_ is
            // still 0, so the next StartSession tries everything anew.
            thread_->Stop();
            thread_->Wait();
            manager_.reset();
            thread_.reset();
            queue_.reset();
            return false;
        }
    }
    users_ = 1;
    return true;
}

void AppletContext::EndSession()
{
    // The parts are moved out under the mutex and taken down after it is released. Waiting for the
    // thread with the mutex held could deadlock, as GetWorkQueue and PostUpdateNotice need it too.
    std::unique_ptr<WorkQueue> queue;
    std::unique_ptr<EventThread> thread;
    std::unique_ptr<ConnectionService> manager;
    {
        std::lock_guard<std::mutex> session(sessionMutex_);
        // A surplus call does nothing, and with two users the first call only lowers the count to
        // 1.
        if (users_ == 0 || --users_ > 0)
            return;
        queue = std::move(queue_);
        thread = std::move(thread_);
        manager = std::move(manager_);
    }
    SetControllerEventSink({});
    // A host that does not answer keeps the thread in its connect: ended.
    if (manager)
        manager->Halt();
    // The thread first: nothing may be delivered to a manager or a framework
    // that is going away.
    if (thread) {
        thread->Stop();
        thread->Wait();
    }
    // Messages still queued hold objects of the manager's proxies: they go
    // before the proxies do.
    if (queue)
        queue->Clear();
    manager.reset();
    thread.reset();
    queue.reset();
    // Declared outside the block so that the references are dropped after the mutex is released:
    // Release runs host code. The sink goes before the framework.
    FNRef<IAppletFramework> framework;
    FNRef<IAppletEventSink> sink;
    {
        std::lock_guard<std::mutex> lock(frameworkMutex_);
        framework = std::move(framework_);
        sink = std::move(sink_);
    }
}

int AppletContext::SessionUsers() const
{
    std::lock_guard<std::mutex> session(sessionMutex_);
    return users_;
}

void AppletContext::SetFramework(IAppletFramework* framework)
{
    std::lock_guard<std::mutex> lock(frameworkMutex_);
    // The first framework is kept until EndSession drops it; another one, or null, is ignored.
    if (!framework_ && framework)
        framework_ = FNRef<IAppletFramework>(framework);
}

FNRef<IAppletFramework> AppletContext::GetFramework()
{
    {
        std::lock_guard<std::mutex> lock(frameworkMutex_);
        if (framework_)
            return framework_;
    }
    // Outside the block because ReportError locks the same mutex, which isn't recursive.
    ReportMissingFramework();
    return nullptr;
}

void AppletContext::SetStatusText(const char* text)
{
    FNRef<IAppletFramework> framework = GetFramework();
    if (!framework)
        return;
    // The status bar is the framework's second interface, not one of its
    // services: asked for and let go again.
    IAppletStatusBar* bar = nullptr;
    if (framework->QueryInterface(IID_IAppletStatusBar, reinterpret_cast<void**>(&bar)) != 0 || !bar)
        return;
    bar->SetStatusText(text);
    bar->Release();
}

void AppletContext::ReportMissingFramework()
{
    AppletContextLock lock;
    ReportError(FNCString(), kNoCategory, LoadText(8298, "ZQ410 System Management"), 2,
                LoadText(8314, "Interface Failed."),
                LoadText(8237, "The ZQ410 failed to find the Helmdeck framework interface."));
}

// The caller owns the reference in the result and must release it. Null stands for no framework,
// no such service or a refused interface.
void* AppletContext::QueryHostService(REFIID iid)
{
    FNRef<IAppletFramework> framework = GetFramework();
    if (!framework)
        return nullptr;
    void* service = nullptr;
    if (framework->GetService(iid, &service) != S_OK || !service)
        return nullptr;
    // GetService adds no reference; QueryInterface gives the one we hold.
    void* held = nullptr;
    if (static_cast<IUnknown*>(service)->QueryInterface(iid, &held) != S_OK)
        return nullptr;
    return held;
}

// Returns the previous factory, so a caller can put it back later. A running session keeps the
// manager it has.
ConnectionServiceFactory AppletContext::SetConnectionServiceFactory(ConnectionServiceFactory factory)
{
    std::lock_guard<std::mutex> lock(g_serviceFactoryMutex);
    std::swap(g_serviceFactory, factory);
    return factory;
}

ConnectionService* AppletContext::GetConnectionManager()
{
    // The mutex covers only the reading of the pointer. The manager itself lasts until the last
    // EndSession, so don't keep the result beyond the session.
    std::lock_guard<std::mutex> session(sessionMutex_);
    return manager_.get();
}

WorkQueue* AppletContext::GetWorkQueue()
{
    std::lock_guard<std::mutex> session(sessionMutex_);
    return queue_.get();
}


void AppletContext::ReportError(const FNCString& source, REFGUID category, const FNCString& first,
                                std::uint32_t code, const FNCString& second, const FNCString& third)
{
    FNRef<IAppletEventSink> sink;
    {
        std::lock_guard<std::mutex> lock(frameworkMutex_);
        sink = sink_;
        // Also ends a loop: asking for a service without a framework leads through GetFramework
        // back to this method.
        if (!sink && !framework_)
            return;
    }
    if (!sink) {
        // Fetched without the mutex, as the query takes it itself. Two threads may both get here;
        // the first to return fills sink_, and the other uses its own reference for this one
        // report.
        sink = GetHostService<IAppletEventSink>(IID_IAppletEventSink);
        if (!sink)
            return;
        std::lock_guard<std::mutex> lock(frameworkMutex_);
        if (!sink_)
            sink_ = sink;
    }
    const FNCString date = Today("%d-%m-%Y");
    const FNCString time = Today("%H:%M:%S");
    sink->ReportEvent(date.Data(), Length16(date), time.Data(), Length16(time), source.Data(), Length16(source),
                      CLSID_DeviceApplet, EventCategoryId, category, first.Data(), Length16(first), code,
                      second.Data(), Length16(second), third.Data(), Length16(third), 0);
}

void AppletContext::PostUpdateNotice(CMOObject* object, std::uint8_t flag, std::uint32_t code)
{
    // Held while posting, so EndSession can't take the queue away in between. Without a session
    // the notice is dropped.
    std::lock_guard<std::mutex> session(sessionMutex_);
    if (!queue_)
        return;
    auto* notice = new UpdateNotice(object, flag, code);
    queue_->Post(notice);
    // Gives up the reference that came with new, once the notice is posted.
    notice->Release();
}

void AppletContext::ReportControllerEvent(CMOObject* object, std::int32_t refresh, std::uint32_t code,
                                          std::uint8_t b0, std::uint8_t b1, std::uint8_t b2)
{
    // Every event is posted as a notice, but only one with refresh 0 goes on to the host's log; a
    // refresh is posted with flag 1 and ends here.
    PostUpdateNotice(object, refresh != 0 ? 1 : 0, code);
    if (refresh != 0)
        return;
    {
        std::lock_guard<std::mutex> lock(frameworkMutex_);
        // Checked first because GetFramework would report a missing framework for each event.
        if (!framework_)
            return;
    }
    FNRef<IAppletEventSink> sink = GetHostService<IAppletEventSink>(IID_IAppletEventSink);
    if (!sink)
        return;
    FNCString date, time, source, location, category, message;
    std::int32_t severity = 0;
    ControllerEventText(object, static_cast<std::int32_t>(code), b0, b1, b2, date, time, source, location,
                        category, severity, message);
    // Events for which no message text is made are not passed to the host.
    if (message.Length() == 0)
        return;
    sink->ReportEvent(date.Data(), Length16(date), time.Data(), Length16(time), source.Data(), Length16(source),
                      CLSID_DeviceApplet, EventCategoryId, GUID_NULL, location.Data(), Length16(location),
                      static_cast<DWORD>(severity), category.Data(), Length16(category), message.Data(),
                      Length16(message), 0);
}

void AppletContext::SetHelpFile(const FNCString& path)
{
    std::lock_guard<std::mutex> lock(frameworkMutex_);
    helpFile_ = path;
}

FNCString AppletContext::GetHelpFile() const
{
    // Locking changes the mutex, hence the cast in a const method. The copy returned is made while
    // the lock is held.
    std::lock_guard<std::mutex> lock(const_cast<std::mutex&>(frameworkMutex_));
    return helpFile_;
}

void AppletContext::ShowHelp(std::uintptr_t data, UINT command)
{
    const FNCString file = GetHelpFile();
    CWnd* main = AfxGetMainWnd();
    if (WinHelpA(main ? main->GetSafeHwnd() : nullptr, file.Data(), command, data))
        return;
    // The lock is released once the text is loaded. Held during the modal box, it would block
    // other threads until the user answers.
    const FNCString text = [&] {
        AppletContextLock lock;
        return LoadText(kHelpFailedPrompt, "Unable to start Help.");
    }();
    AfxMessageBox(text.Data(), MB_OK | MB_ICONEXCLAMATION);
}
