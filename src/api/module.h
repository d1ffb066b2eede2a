// Load and unload of the library module.
#pragma once

namespace halvik::api {

// Starts the socket service; false when it cannot be started.
bool ModuleLoad();
// Disconnects the default session, releases its buffers and stops the
// socket service.
void ModuleUnload();

}  // namespace halvik::api
