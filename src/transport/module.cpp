/*
 * Loading starts the socket service once; unloading closes the connection, frees the response
 * buffer, calls the registered release functions and stops the service last.
 */
#include "transport/module.h"

#include "platform/socket_api.h"
#include "transport/connection.h"
#include "transport/exchange.h"

namespace halvik::transport {
namespace {

constexpr int kMaxReleasers = 4;
void (*g_releasers[kMaxReleasers])() = {};
bool g_service_started = false;

}  // namespace

void AtUnload(void (*release)()) {
    for (auto& slot : g_releasers) {
        // A function registered twice keeps one slot, so the unload calls it once. Slots fill from
        // the front, so the first null ends the search.
        if (slot == release) return;
        if (slot == nullptr) {
            slot = release;
            return;
        }
    }
}

bool ModuleLoad() {
    if (g_service_started) return true;
    g_service_started = platform::Sockets().start_service();
    return g_service_started;
}

void ModuleUnload() {
    CloseConnection();
    ReleaseResponseBuffer();
    for (auto& slot : g_releasers) {
        if (slot != nullptr) slot();
    }
    if (g_service_started) {
        platform::Sockets().stop_service();
        g_service_started = false;
    }
}

}  // namespace halvik::transport
