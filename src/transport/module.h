// Load and unload of the library module.
#pragma once

namespace halvik::transport {

// Starts the socket service; false when it cannot be started.
bool ModuleLoad();
// Disconnects, releases the library's buffers and stops the socket service.
void ModuleUnload();
// Registers storage to release at unload (layers above transport use this
// so that the unload needs to know nothing about them).
void AtUnload(void (*release)());

}  // namespace halvik::transport
