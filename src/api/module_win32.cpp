// The DLL's entry point starts the socket service when a process loads the
// library and stops it when the library is unloaded. If the service cannot
// start, the user is told and the load fails.
#include "api/module_win32.h"

#include "api/module.h"

namespace halvik::api {
namespace {

MessageBoxFunction g_show_message = nullptr;

void ShowLoadFailure() {
    const MessageBoxFunction show = g_show_message != nullptr ? g_show_message : ::MessageBoxA;
    show(nullptr, kSocketStartFailedMessage, "halvik", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

BOOL OnProcessAttach() {
    if (ModuleLoad()) return TRUE;
    ShowLoadFailure();
    ModuleUnload();
    return FALSE;
}

void OnProcessDetach(LPVOID reserved) {
    // At process exit (reserved set) other threads are gone and Winsock
    // may already be detached; the system reclaims sockets itself.
    if (reserved != nullptr) return;
    ModuleUnload();
}

}  // namespace

void SetMessageBoxFunction(MessageBoxFunction show) { g_show_message = show; }

}  // namespace halvik::api

// Thread notifications stay on: the statically linked runtimes rely on them
// to release per-thread storage.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            return halvik::api::OnProcessAttach();
        case DLL_PROCESS_DETACH:
            halvik::api::OnProcessDetach(reserved);
            return TRUE;
        default:
            return TRUE;
    }
}
