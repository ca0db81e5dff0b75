#pragma once
// The service control manager over systemd's conventions.
//
// Installing a service writes the unit "<name>.service" into the unit folder
// (/etc/systemd/system, or $HELMDECK_UNIT_DIR when it is set): Type=notify,
// ExecStart= the binary path, Environment=HELMDECK_HOME= the installer's data
// root, ordered after the network, restarted on failure, SIGHUP to reload,
// running as the data root's owner (unless an account is given) in a sandbox
// (UnitSandbox.conf) where it writes only its data root,
// WantedBy=multi-user.target. The service is also recorded in the
// registry under HKLM\SYSTEM\CurrentControlSet\Services\<name>, which is what
// OpenService finds. Nothing here runs systemctl: enabling and starting the
// unit is the administrator's.
//
// A process started by systemd (NOTIFY_SOCKET set) runs its service through
// StartServiceCtrlDispatcher: ServiceMain runs on a thread of its own while
// the calling thread hands it the controls. Status reports become sd_notify
// datagrams (START_PENDING "EXTEND_TIMEOUT_USEC=<wait hint in us>", RUNNING
// "READY=1", STOP_PENDING "STOPPING=1") and are kept, with the process id,
// under <data root>/run/service/, where ControlService and
// QueryServiceStatus of other processes read them. Without NOTIFY_SOCKET the
// dispatcher fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063).
//
// Signals: the program calls hd::service::TakeSignals() first thing in main,
// before any thread starts; from then on one thread takes SIGTERM, SIGINT and
// SIGHUP.
// SIGTERM is the stop control of a dispatched service (held while the service
// accepts no stop, that is while it starts) and Ctrl-Break for a console
// program; SIGINT is Ctrl-C. A signal that no handler takes ends the process
// (exit status 128 + the signal), as an unhandled console control does.
// SIGHUP runs the reload handler (between the notices RELOADING=1 and
// READY=1) and never ends the process.
#include "platform/win32/WinTypes.h"

#include <filesystem>
#include <functional>
#include <string>

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;
struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;
constexpr DWORD DELETE_ACCESS = 0x10000;

constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;

#ifndef NO_ERROR
constexpr DWORD NO_ERROR = 0;
#endif

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD argc, LPSTR* argv);
struct SERVICE_TABLE_ENTRYA {
    LPSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};
using LPHANDLER_FUNCTION = void (*)(DWORD control);

// The manager of this machine (machine null or empty); access rights are
// recorded, and creating needs a unit folder that can be written
// (ERROR_ACCESS_DENIED otherwise).
SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD access);
// ERROR_SERVICE_EXISTS when the service is recorded or its unit exists,
// ERROR_INVALID_NAME for a name that cannot be a unit name, ERROR_ACCESS_DENIED
// when the unit cannot be written. Load-order group, tag, dependencies and
// password are accepted and not used; an account other than LocalSystem is
// written as User= (LocalSystem: the data root's owner, unless that is root).
SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName, DWORD access, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCSTR binaryPath, LPCSTR loadOrderGroup,
                         LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName, LPCSTR password);
// ERROR_SERVICE_DOES_NOT_EXIST when the service is not recorded.
SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD access);
// Only SERVICE_CONTROL_STOP and SERVICE_CONTROL_INTERROGATE. The stop sends
// SIGTERM to the running service: ERROR_SERVICE_NOT_ACTIVE when it does not
// run. The status is the service's after the control reached it.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
// The last reported status of a service whose process runs; SERVICE_STOPPED
// otherwise.
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
// Removes the unit and the registry record.
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);

// Runs the table's first service; returns when its ServiceMain has returned.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table);
// Inside the dispatched ServiceMain: the handle for SetServiceStatus.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR serviceName, LPHANDLER_FUNCTION handler);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);

// Console controls.
constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;
constexpr DWORD CTRL_LOGOFF_EVENT = 5;
constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;
using PHANDLER_ROUTINE = BOOL (*)(DWORD controlType);
// Handlers are asked last added first until one answers TRUE.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add);

#define OpenSCManager OpenSCManagerA
#define CreateService CreateServiceA
#define OpenService OpenServiceA
#define StartServiceCtrlDispatcher StartServiceCtrlDispatcherA
#define RegisterServiceCtrlHandler RegisterServiceCtrlHandlerA
#define SERVICE_TABLE_ENTRY SERVICE_TABLE_ENTRYA

namespace hd::service {

// Blocks SIGTERM and SIGINT in the calling thread (and so in every thread it
// starts later) and starts the thread that takes them. Once per process;
// later calls do nothing.
void TakeSignals();
// The program ends: from now on the signals are taken and ignored, and the
// handler that one may be running (a reload, a console control) is waited
// for first, so that none runs while the program's objects are taken down.
// Not from within a handler.
void RetireSignals();
// What SIGHUP runs, on the thread that takes the signals: the program reads
// again what it read at start, and says so.
void SetReloadHandler(std::function<void()> reload);

// Lines that the units this process installs carry beyond every service's
// own: for their [Unit] section (Documentation=) and their [Service] section
// (capabilities, devices). Set before CreateService.
void SetUnitSettings(const std::string& unitSection, const std::string& serviceSection);

// The folder that units are written to.
std::filesystem::path UnitDirectory();
// <data root>/run/service: the pid and state files of running services.
std::filesystem::path StateDirectory();
// The registry key of a service, below HKLM.
std::string ServiceKeyPath(const std::string& serviceName);

// Sends one sd_notify datagram to $NOTIFY_SOCKET; false (with the last error)
// when it is unset or the send fails.
bool Notify(const std::string& text);

} // namespace hd::service
