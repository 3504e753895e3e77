/*
 * Synthesises the sounds sample by sample from filtered noise and decaying sines. The surf and the
 * waves shape low-passed noise with envelopes, while the music renders each note into its own
 * buffer and mixes it into one long Stereo with AddNote. These pieces end in Normalise, so gains
 * inside them matter only relative to each other; the test tone skips it and keeps the amplitude
 * asked for. Each noise-based piece draws from one Random with a fixed seed, so adding, removing
 * or reordering a draw changes everything after it.
 */
#include "Synth.h"

#include <algorithm>
#include <cmath>

namespace
{
const double kPi = 3.14159265358979323846;

// One-pole low-pass with a cut-off in Hz.
struct LowPass
{
    // y is the filter's memory, so each signal needs a LowPass of its own. Until Set is called a
    // is 0 and the output stays at 0.
    float a = 0.0f, y = 0.0f;
    // Changes only the coefficient and leaves y alone, so the cut-off can move in mid-sound
    // without a jump.
    void Set(double hz) { a = static_cast<float>(1.0 - std::exp(-2.0 * kPi * hz / kRate)); }
    float operator()(float x) { return y += a * (x - y); }
};

// Ends the sound where it began: the last `overlap` seconds are blended into the
// first ones with equal power, and cut off.
void MakeSeamless(Stereo& sound, double overlapSeconds)
{
    const size_t overlap = static_cast<size_t>(overlapSeconds * kRate);
    // The sound must be longer than the overlap, since this difference is unsigned.
    const size_t keep = sound.Frames() - overlap;
    for (size_t i = 0; i < overlap; ++i)
    {
        // At i = 0 the result is purely sample `keep`, the one that followed the new last sample,
        // so the loop point continues the original signal. The squares of the two weights sum to
        // 1, which holds the loudness of unrelated noise steady through the blend.
        const double t = static_cast<double>(i) / overlap;
        const float in = static_cast<float>(std::sin(0.5 * kPi * t)),
                    out = static_cast<float>(std::cos(0.5 * kPi * t));
        sound.left[i] = sound.left[i] * in + sound.left[keep + i] * out;
        sound.right[i] = sound.right[i] * in + sound.right[keep + i] * out;
    }
    sound.left.resize(keep);
    sound.right.resize(keep);
}

// Mixes a note in from frame `at`, dropping whatever runs past the end of out. Pan goes from 0
// (left) to 1 (right), and the square roots keep the total power the same: 0.35 gives 0.81 left
// and 0.59 right.
void AddNote(Stereo& out, const std::vector<float>& note, size_t at, float gain, float pan)
{
    const float l = gain * std::sqrt(1.0f - pan), r = gain * std::sqrt(pan);
    for (size_t i = 0; i < note.size() && at + i < out.Frames(); ++i)
    {
        out.left[at + i] += note[i] * l;
        out.right[at + i] += note[i] * r;
    }
}

// A plucked nylon string (Karplus-Strong): a noise burst circulating in a delay line
// of one period, softened a little at each pass.
std::vector<float> Pluck(double frequency, double seconds, Random& random)
{
    // The delay length sets the pitch, rounded to a whole number of samples; at least 2 are needed
    // for the averaging of neighbours.
    const size_t period = std::max<size_t>(2, static_cast<size_t>(kRate / frequency + 0.5));
    std::vector<float> line(period);
    LowPass soften;
    soften.Set(2500.0);
    for (float& v : line)
        v = soften(random.Uniform());
    std::vector<float> out(static_cast<size_t>(seconds * kRate));
    size_t index = 0;
    // Just under one half, so averaging two neighbours also loses 0.3% a pass and the string dies
    // away.
    const float decay = 0.4985f;
    for (size_t i = 0; i < out.size(); ++i)
    {
        const size_t next = (index + 1) % period;
        const float v = line[index];
        out[i] = v;
        line[index] = decay * (v + line[next]);
        index = next;
    }
    // A linear fade over the last twentieth of a second, reaching 0 on the final sample, avoids a
    // click where the string is still sounding.
    const size_t release = std::min<size_t>(out.size(), kRate / 20);
    for (size_t i = 0; i < release; ++i)
        out[out.size() - 1 - i] *= static_cast<float>(i) / release;
    return out;
}

// A mallet on a wooden bar: the partials of a marimba (1, 4, 10 times the fundamental)
// with the upper ones dying fast.
std::vector<float> Mallet(double frequency, double seconds)
{
    std::vector<float> out(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = static_cast<double>(i) / kRate;
        // A 4 ms rise avoids a click at the start. The end has no fade and relies on the decay:
        // after 2.5 s the fundamental is down to about 0.4%.
        const double attack = std::min(1.0, t / 0.004);
        out[i] = static_cast<float>(attack *
                                    (std::sin(2 * kPi * frequency * t) * std::exp(-t * 2.2) +
                                     0.35 * std::sin(2 * kPi * frequency * 4.0 * t) * std::exp(-t * 9.0) +
                                     0.12 * std::sin(2 * kPi * frequency * 9.9 * t) * std::exp(-t * 25.0)));
    }
    return out;
}

// A soft upright bass: fundamental and octave, a slow decay.
std::vector<float> Bass(double frequency, double seconds)
{
    std::vector<float> out(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = static_cast<double>(i) / kRate;
        // Rises over 20 ms, decays, and falls to 0 over the last 0.1 s, so a note may be cut at
        // any length without a click.
        const double envelope =
            std::min(1.0, t / 0.02) * std::exp(-t * 1.1) * std::min(1.0, (seconds - t) / 0.1);
        out[i] = static_cast<float>(
            envelope * (std::sin(2 * kPi * frequency * t) + 0.3 * std::sin(4 * kPi * frequency * t)));
    }
    return out;
}

// Equal temperament with note 69 at 440 Hz; 12 steps double the frequency, so 57 gives 220 Hz.
double Midi(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}
} // namespace

void Normalise(Stereo& sound, float peak)
{
    // The tiny floor prevents a division by zero, so silence stays silent. One peak is taken over
    // both channels, which preserves the stereo balance.
    float largest = 1e-9f;
    for (size_t i = 0; i < sound.Frames(); ++i)
        largest = std::max({largest, std::fabs(sound.left[i]), std::fabs(sound.right[i])});
    const float gain = peak / largest;
    for (size_t i = 0; i < sound.Frames(); ++i)
    {
        sound.left[i] *= gain;
        sound.right[i] *= gain;
    }
}

Stereo MakeAmbient(double seconds)
{
    const double overlap = 3.0;
    // The extra 3 seconds are what MakeSeamless folds into the start, leaving the length asked
    // for.
    Stereo out(static_cast<size_t>((seconds + overlap) * kRate));
    Random random(0x5eaf00d);
    LowPass surfL, surfR, surfL2, surfR2, windLow, windHigh;
    surfL.Set(500.0);
    surfR.Set(500.0);
    surfL2.Set(1200.0);
    surfR2.Set(1200.0);
    windLow.Set(300.0);
    windHigh.Set(1500.0);
    for (size_t i = 0; i < out.Frames(); ++i)
    {
        const double t = static_cast<double>(i) / kRate;
        // Six swells a minute, each rising slowly and washing out; the wind gusts
        // on a slower cycle.
        const double phase = std::fmod(t / 10.0, 1.0);
        // Peaks where phase to the power 0.7 is one half, about 3.7 s into each 10 s swell, and
        // never drops below 0.25.
        const double swell = 0.25 + 0.75 * std::pow(std::sin(kPi * std::pow(phase, 0.7)), 2.0);
        // Swell and gust together repeat every 60 s, so with a length of 60 the blended tail is at
        // the same point of both cycles as the start. Another length that is no multiple of 60
        // would blend mismatched phases.
        const double gust = 0.5 + 0.5 * std::sin(2 * kPi * t / 30.0 + 1.3) * std::sin(2 * kPi * t / 12.0);
        // The shared part ties the channels together, and the separate parts give the surf its
        // width.
        const float common = random.Uniform();
        const float nl = 0.6f * common + 0.4f * random.Uniform();
        const float nr = 0.6f * common + 0.4f * random.Uniform();
        const float surfLeft = surfL2(surfL(nl)) * 3.0f, surfRight = surfR2(surfR(nr)) * 3.0f;
        const float wn = random.Uniform();
        // The difference of two low-passes leaves roughly the band from 300 to 1500 Hz.
        const float wind = (windHigh(wn) - windLow(wn)) * 0.35f;
        out.left[i] = static_cast<float>(surfLeft * swell + wind * gust);
        // The right channel's wind moves against the left's and only between 0.7 and 1, so gusts
        // seem to shift sideways.
        out.right[i] = static_cast<float>(surfRight * swell + wind * (1.0 - 0.3 * gust));
    }
    MakeSeamless(out, overlap);
    Normalise(out, 0.7f);
    return out;
}

Stereo MakeWave(int variant)
{
    struct Shape
    {
        double seconds, attack, decay, bright, dull;
    };
    static const Shape kShapes[] = {
        {3.2, 0.25, 1.4, 3500.0, 400.0}, {4.0, 0.40, 1.0, 2500.0, 300.0}, {2.6, 0.15, 1.9, 5000.0, 600.0},
        {3.6, 0.30, 1.2, 3000.0, 350.0}, {4.4, 0.50, 0.9, 2000.0, 250.0},
    };
    // Variants count from 1; 6 would reuse the first shape, but with noise from a different seed.
    const Shape& shape = kShapes[(variant - 1) % 5];
    Stereo out(static_cast<size_t>(shape.seconds * kRate));
    Random random(0xC0A57u + 7919u * variant);
    LowPass l, r, hissL, hissR;
    for (size_t i = 0; i < out.Frames(); ++i)
    {
        const double t = static_cast<double>(i) / kRate;
        // A squared rise up to the attack time, then an exponential decay, all multiplied by a
        // fade over the last 0.2 s that brings the end to silence.
        const double envelope = (t < shape.attack ? std::pow(t / shape.attack, 2.0)
                                                  : std::exp(-(t - shape.attack) * shape.decay)) *
                                std::min(1.0, (shape.seconds - t) / 0.2);
        // The crash is bright; the wash that follows grows duller.
        const double cutoff = shape.dull + (shape.bright - shape.dull) * std::exp(-t * 1.5);
        l.Set(cutoff);
        r.Set(cutoff * 0.9);
        hissL.Set(6000.0);
        hissR.Set(6000.0);
        const float common = random.Uniform();
        const float nl = 0.5f * common + 0.5f * random.Uniform(),
                    nr = 0.5f * common + 0.5f * random.Uniform();
        // The hiss holds a quarter weight until the attack ends, then dies faster than the body of
        // the wave.
        const double fizz = std::exp(-std::max(0.0, t - shape.attack) * 3.0) * 0.25;
        out.left[i] = static_cast<float>(envelope * (l(nl) * 2.0 + hissL(random.Uniform()) * fizz));
        out.right[i] = static_cast<float>(envelope * (r(nr) * 2.0 + hissR(random.Uniform()) * fizz));
    }
    Normalise(out, 0.8f);
    return out;
}

Stereo MakeMusic()
{
    // 72 beats a minute, four beats a bar, two bars a chord; the progression
    // Cmaj7 Am7 Fmaj7 G6 in a slow lilt, eight times round with a closing chord.
    const double beat = 60.0 / 72.0;
    const int chords[4][4] = {{48, 55, 64, 71}, {45, 52, 60, 67}, {41, 48, 57, 64}, {43, 50, 59, 64}};
    const int scale[] = {60, 62, 64, 67, 69, 72, 74, 76};
    const int rounds = 7;
    // 224 beats come to about 186.7 s; the 6 s added leave room for the closing chord to ring.
    const double seconds = rounds * 4 * 8 * beat + 6.0;
    Stereo out(static_cast<size_t>(seconds * kRate));
    Random random(0x7ea5u);
    // Kept across chords and rounds, so the melody wanders on instead of restarting.
    int melodyIndex = 4;
    for (int round = 0; round < rounds; ++round)
        for (int chord = 0; chord < 4; ++chord)
        {
            const int* notes = chords[chord];
            const double chordStart = ((round * 4 + chord) * 8) * beat;
            // The root an octave down lasts all 8 beats; the next note, 7 semitones above it,
            // joins halfway. For the first chord these are notes 36 and 43.
            AddNote(out, Bass(Midi(notes[0] - 12), 8 * beat), size_t(chordStart * kRate), 0.35f, 0.5f);
            AddNote(out, Bass(Midi(notes[0] - 5), 4 * beat), size_t((chordStart + 4 * beat) * kRate), 0.25f,
                    0.5f);
            // Guitar arpeggio in eighths: up and down the chord.
            static const int pattern[8] = {0, 1, 2, 3, 2, 1, 2, 3};
            for (int bar = 0; bar < 2; ++bar)
                for (int step = 0; step < 8; ++step)
                {
                    const double at = chordStart + (bar * 4 + step * 0.5) * beat;
                    // Only the first visit to the top note, at step 3, is raised an octave; the
                    // one at step 7 is not.
                    const int note = notes[pattern[step]] + (step == 3 ? 12 : 0);
                    AddNote(out, Pluck(Midi(note), 3.0, random), size_t(at * kRate), 0.22f, 0.35f);
                }
            // The marimba joins from the second round: a wandering pentatonic line.
            if (round == 0)
                continue;
            for (int step = 0; step < 8; ++step)
            {
                // About one beat in three rests. Pluck draws from the same Random, once per sample
                // of its period, so altering a guitar note also alters the melody after it.
                if (random.Next() % 3 == 0)
                    continue;
                const int move = static_cast<int>(random.Next() % 5) - 2;
                // Steps of -2 to 2 are held within the 8 entries of scale.
                melodyIndex = std::clamp(melodyIndex + move, 0, 7);
                const double at = chordStart + step * beat;
                AddNote(out, Mallet(Midi(scale[melodyIndex]), 2.5), size_t(at * kRate), 0.3f, 0.65f);
            }
        }
    const double end = rounds * 4 * 8 * beat;
    // The chord is rolled, with 0.12 s between strings; the last one ends 5.36 s after `end`,
    // inside the 6 s tail.
    for (int i = 0; i < 4; ++i)
        AddNote(out, Pluck(Midi(chords[0][i]), 5.0, random), size_t((end + i * 0.12) * kRate), 0.25f, 0.4f);
    AddNote(out, Bass(Midi(36), 5.5), size_t(end * kRate), 0.35f, 0.5f);
    Normalise(out, 0.8f);
    return out;
}

Stereo MakeTone(double frequency, double seconds, float amplitude)
{
    Stereo out(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < out.Frames(); ++i)
    {
        const float v = static_cast<float>(amplitude * std::sin(2 * kPi * frequency * i / kRate));
        out.left[i] = v;
        out.right[i] = v;
    }
    return out;
}
