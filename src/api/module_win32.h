// Windows load and unload. The message box is reached through a pointer
// so that tests can see the load-failure message without a real box.
#pragma once

#include <windows.h>

namespace halvik::api {

using MessageBoxFunction = int(WINAPI*)(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

inline constexpr char kSocketStartFailedMessage[] = "Windows sockets initialization failed.";

// Installs the function that shows the load-failure message (nullptr
// restores MessageBoxA).
void SetMessageBoxFunction(MessageBoxFunction show);

}  // namespace halvik::api

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);
