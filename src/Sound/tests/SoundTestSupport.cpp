#include "SoundTestSupport.h"

#include "Engine/Sound/SoundRead.h"
#include "Engine/Utils/Log.h"

#include <cstdio>

HWND SoundTestWindow()
{
    static HWND window = CreateWindowA("STATIC", "sound tests", 0, 0, 0, 16, 16, nullptr, nullptr,
                                       GetModuleHandleA(nullptr), nullptr);
    return window;
}

std::vector<unsigned char> ResourceBytes(const char* name)
{
    const BYTE* data = nullptr;
    DWORD size = 0;
    if (!FindSoundResource(0, name, &data, &size))
        return {};
    return std::vector<unsigned char>(data, data + size);
}

std::string WriteTestFile(const std::string& name, const std::vector<unsigned char>& bytes)
{
    std::FILE* out = std::fopen(name.c_str(), "wb");
    if (out)
    {
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    char full[MAX_PATH] = {};
    GetFullPathNameA(name.c_str(), MAX_PATH, full, nullptr);
    return full;
}

size_t LogMark()
{
    return g_Log.GetText().size();
}

std::string LogSince(size_t mark)
{
    const std::string text = g_Log.GetText();
    return mark < text.size() ? text.substr(mark) : std::string();
}

bool WaitFor(const std::function<bool()>& done, double seconds)
{
    for (int i = 0; i < int(seconds * 50); ++i)
    {
        if (done())
            return true;
        Sleep(20);
    }
    return done();
}
