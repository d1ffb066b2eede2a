#include "api/module.h"

#include "api/default_session.h"
#include "platform/socket_api.h"

namespace halvik::api {
namespace {

// Windows calls the unload after a failed load too: stop only what started.
bool g_service_started = false;

}  // namespace

bool ModuleLoad() {
    if (g_service_started) return true;
    g_service_started = platform::Sockets().start_service();
    return g_service_started;
}

void ModuleUnload() {
    DefaultSession().Release();
    if (g_service_started) {
        platform::Sockets().stop_service();
        g_service_started = false;
    }
}

}  // namespace halvik::api
