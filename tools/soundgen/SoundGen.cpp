// Authors the shore's sounds: "soundgen OUTPUT_FOLDER" writes ambient.ogg (a seamless
// minute of surf and wind), wavesound01.ogg .. wavesound05.ogg (five breaking waves)
// and verdalmont.ogg (a calm piece for nylon guitar, marimba and bass), plus the
// tones the sound tests listen for. Deterministic: fixed seeds, no clocks.
#include "OggWriter.h"
#include "Synth.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: soundgen OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    bool ok = WriteOgg(folder + "ambient.ogg", MakeAmbient(60.0), 0.1f, 1);
    for (int i = 1; i <= 5; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "wavesound%02d.ogg", i);
        ok = ok && WriteOgg(folder + name, MakeWave(i), 0.2f, 10 + i);
    }
    ok = ok && WriteOgg(folder + "verdalmont.ogg", MakeMusic(), 0.2f, 20);
    // Test tones: steady sines whose level and pitch the recordings are checked for.
    ok = ok && WriteOgg(folder + "tone440.ogg", MakeTone(440.0, 6.0, 0.5f), 0.3f, 30);
    ok = ok && WriteOgg(folder + "tone330.ogg", MakeTone(330.0, 2.5, 0.5f), 0.3f, 31);
    ok = ok && WriteWav(folder + "tone660.wav", MakeTone(660.0, 2.5, 0.5f));
    if (!ok)
    {
        std::fprintf(stderr, "soundgen: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
