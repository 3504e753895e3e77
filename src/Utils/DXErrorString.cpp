#include "Engine/Utils/DXErrorString.h"

#include <dxerr9.h>

#include <cstdio>
#include <cstring>

const char* DXGetErrorString(HRESULT hr)
{
    const char* name = DXGetErrorString9A(hr);
    if (name && *name && std::strcmp(name, "Unknown") != 0)
        return name;
    // Codes without a name: the number, in a small ring so several fit in one line.
    static thread_local char buffers[8][16];
    static thread_local unsigned next = 0;
    char* buffer = buffers[next++ % 8];
    std::snprintf(buffer, sizeof(buffers[0]), "0x%08lX", static_cast<unsigned long>(hr));
    return buffer;
}
