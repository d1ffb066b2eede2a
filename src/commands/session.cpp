#include "commands/session.h"

namespace halvik::commands {

void Session::Release() {
    call.Clear();
    connection.Close();
    reply.Release();
    parsed.Release();
}

}  // namespace halvik::commands
