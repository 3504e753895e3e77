// What 1,000 characters of text cost per frame against an empty frame, on the real
// device: frames of clear + present alone, then the same with a text cache of 1,000
// characters (25 lines of 40) that is laid out once and drawn each frame, and one
// laid out anew each frame. The three alternate in rounds and each reports its median
// round, so that load from other processes hits all three alike.
#include "Engine/Text/CachedText.h"
#include "Engine/Text/PackedFont.h"
#include "TextTestDevice.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

double Seconds()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

template <class Draw> double MillisecondsPerFrame(IDirect3DDevice9* device, int frames, Draw draw)
{
    // A few frames first, so that buffers and the texture are on the device.
    for (int i = 0; i < 3; ++i)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        draw();
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    const double start = Seconds();
    for (int i = 0; i < frames; ++i)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        draw();
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
    }
    // The frames end on the device, not when their calls return.
    IDirect3DQuery9* query = nullptr;
    if (SUCCEEDED(device->CreateQuery(D3DQUERYTYPE_EVENT, &query)))
    {
        query->Issue(D3DISSUE_END);
        while (query->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE)
            Sleep(0);
        query->Release();
    }
    return (Seconds() - start) * 1000.0 / frames;
}

} // namespace

int main()
{
    IDirect3DDevice9* device = TextTestDevice::Get();
    PackedFont font;
    if (!device || !font.LoadFromResource("NEWFONT.FNT"))
    {
        std::printf("text_bench: no device or font\n");
        return 1;
    }
    CachedText text;
    text.SetFont(&font);
    const float white[4] = {1, 1, 1, 1};
    const std::string line = "The quick brown fox jumps over the lazy ";
    const auto fill = [&]() {
        text.Clear();
        for (int row = 0; row < 25; ++row)
        {
            const float position[2] = {10.0f, 10.0f + 18.0f * row};
            text.AddText(line, position, white, 0.75f);
        }
    };
    fill();
    const int frames = 40;
    const int rounds = 15;
    std::vector<double> empty, cached, rebuilt;
    for (int round = 0; round < rounds; ++round)
    {
        empty.push_back(MillisecondsPerFrame(device, frames, [] {}));
        cached.push_back(MillisecondsPerFrame(device, frames, [&] { text.Render(); }));
        rebuilt.push_back(MillisecondsPerFrame(device, frames, [&] {
            fill();
            text.Render();
        }));
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double e = median(empty), c = median(cached), r = median(rebuilt);
    std::printf("text_bench: %d rounds of %d frames each, %u characters\n", rounds, frames,
                text.GetCharacterTotal());
    std::printf("  empty frame:              %.3f ms\n", e);
    std::printf("  + 1,000 characters drawn: %.3f ms (+%.3f ms, x%.2f)\n", c, c - e, c / e);
    std::printf("  + laid out every frame:   %.3f ms (+%.3f ms, x%.2f)\n", r, r - e, r / e);
    return 0;
}
