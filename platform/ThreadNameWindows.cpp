#include "ThreadName.h"

#include <windows.h>

#include <string>

namespace platform {

void setCurrentThreadName(const char* name)
{
    // SetThreadDescription came with Windows 10 1607 and is missing from older
    // mingw-w64 headers: it is looked up, and names are simply not set without it.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto setDescription = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (setDescription == nullptr)
        return;
    // Names are ASCII here; the system takes UTF-16.
    std::wstring wide;
    for (const char* c = name; *c != '\0'; ++c)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    setDescription(GetCurrentThread(), wide.c_str());
}

} // namespace platform
