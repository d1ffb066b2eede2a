// On POSIX the socket service needs no start, so the load cannot fail; the
// unload still disconnects and frees the buffers when the library goes.
#include "api/module.h"

namespace {

__attribute__((constructor)) void OnLoad() { halvik::api::ModuleLoad(); }
__attribute__((destructor)) void OnUnload() { halvik::api::ModuleUnload(); }

}  // namespace
