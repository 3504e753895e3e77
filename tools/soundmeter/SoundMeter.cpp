// Measures a raw recording of the sound server's null sink (signed 16-bit
// little-endian stereo, 44100 Hz) for the sound tests:
//   soundmeter REC active-rms            RMS over the windows that hold any sound
//   soundmeter REC silent                exit 0 when nothing at all was heard
//   soundmeter REC fade F                rise, hold and fall times of a tone at F Hz, and
//                                        the silent gaps a starved output left in it
//   soundmeter REC sequence F1 F2        exit 0 when F1 is heard, then F2
//   soundmeter REC loud MIN              exit 0 when the loudest 100 ms exceed MIN RMS
// Prints what it measured; exit 1 when a check fails, 2 on bad input.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
const double kRate = 44100.0;

std::vector<double> ReadMono(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<double> mono(bytes.size() / 4);
    for (size_t i = 0; i < mono.size(); ++i)
    {
        const int16_t l = static_cast<int16_t>(static_cast<uint8_t>(bytes[4 * i]) | (bytes[4 * i + 1] << 8));
        const int16_t r =
            static_cast<int16_t>(static_cast<uint8_t>(bytes[4 * i + 2]) | (bytes[4 * i + 3] << 8));
        mono[i] = (l + r) / 65536.0;
    }
    return mono;
}

// RMS of consecutive windows of `seconds`.
std::vector<double> Windows(const std::vector<double>& mono, double seconds)
{
    const size_t size = static_cast<size_t>(seconds * kRate);
    std::vector<double> rms;
    for (size_t start = 0; start + size <= mono.size(); start += size)
    {
        double sum = 0.0;
        for (size_t i = start; i < start + size; ++i)
            sum += mono[i] * mono[i];
        rms.push_back(std::sqrt(sum / size));
    }
    return rms;
}

// Amplitude of one frequency in a block (Goertzel), as a sine's peak amplitude.
double ToneAmplitude(const double* block, size_t n, double frequency)
{
    double best = 0.0;
    for (double df = -6.0; df <= 6.0; df += 3.0)
    {
        const double w = 2.0 * M_PI * (frequency + df) / kRate;
        const double coefficient = 2.0 * std::cos(w);
        double s1 = 0.0, s2 = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            const double s0 = block[i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        best = std::max(best, 2.0 * std::sqrt(std::max(0.0, power)) / n);
    }
    return best;
}

// Seconds of exact silence inside the sound, in stretches of at least kGapSamples:
// the sink fills with zeros while the player's output runs dry, which a busy machine
// causes and which shifts every time measured after it. A tone loud enough to measure
// never holds one sample value that long.
double OutputGapSeconds(const std::vector<double>& mono)
{
    const size_t kGapSamples = 64;
    size_t begin = 0, end = mono.size();
    while (begin < end && mono[begin] == 0.0)
        ++begin;
    while (end > begin && mono[end - 1] == 0.0)
        --end;
    size_t gaps = 0;
    for (size_t i = begin; i < end; ++i)
    {
        size_t run = i;
        while (run < end && mono[run] == 0.0)
            ++run;
        if (run - i >= kGapSamples)
            gaps += run - i;
        i = std::max(i, run);
    }
    return gaps / kRate;
}

std::vector<double> ToneEnvelope(const std::vector<double>& mono, double frequency, double seconds)
{
    const size_t size = static_cast<size_t>(seconds * kRate);
    std::vector<double> amplitude;
    for (size_t start = 0; start + size <= mono.size(); start += size)
        amplitude.push_back(ToneAmplitude(&mono[start], size, frequency));
    return amplitude;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::vector<double> mono = ReadMono(argv[1]);
    const std::string command = argv[2];
    std::printf("recording: %.2f s\n", mono.size() / kRate);
    if (command == "active-rms" || command == "silent")
    {
        const std::vector<double> rms = Windows(mono, 0.01);
        double sum = 0.0, peak = 0.0;
        size_t active = 0;
        for (double r : rms)
        {
            peak = std::max(peak, r);
            if (r > 1e-4)
            {
                sum += r * r;
                ++active;
            }
        }
        const double level = active ? std::sqrt(sum / active) : 0.0;
        std::printf("active: %.2f s, RMS %.5f, loudest 10 ms %.5f\n", active * 0.01, level, peak);
        if (command == "silent")
            return peak < 1e-3 ? 0 : 1;
        return active ? 0 : 1;
    }
    if (command == "loud" && argc == 4)
    {
        const std::vector<double> rms = Windows(mono, 0.1);
        const double peak = rms.empty() ? 0.0 : *std::max_element(rms.begin(), rms.end());
        std::printf("loudest 100 ms: RMS %.5f (at least %s wanted)\n", peak, argv[3]);
        return peak >= std::atof(argv[3]) ? 0 : 1;
    }
    if (command == "fade" && argc == 4)
    {
        const double window = 0.05;
        const std::vector<double> envelope = ToneEnvelope(mono, std::atof(argv[3]), window);
        if (envelope.empty())
            return 1;
        const double peak = *std::max_element(envelope.begin(), envelope.end());
        auto first = [&](double level) {
            for (size_t i = 0; i < envelope.size(); ++i)
                if (envelope[i] >= level * peak)
                    return i;
            return envelope.size();
        };
        auto last = [&](double level) {
            for (size_t i = envelope.size(); i-- > 0;)
                if (envelope[i] >= level * peak)
                    return i;
            return size_t(0);
        };
        const double rise = (double(first(0.9)) - double(first(0.1))) * window;
        const double hold = (double(last(0.9)) - double(first(0.9))) * window;
        const double fall = (double(last(0.1)) - double(last(0.9))) * window;
        std::printf(
            "tone %s Hz: peak amplitude %.4f, rise %.2f s, hold %.2f s, fall %.2f s, output gaps %.2f s\n",
            argv[3], peak, rise, hold, fall, OutputGapSeconds(mono));
        return peak > 0.01 ? 0 : 1;
    }
    if (command == "sequence" && argc == 5)
    {
        const double window = 0.2;
        const double f1 = std::atof(argv[3]), f2 = std::atof(argv[4]);
        const std::vector<double> a = ToneEnvelope(mono, f1, window), b = ToneEnvelope(mono, f2, window);
        const std::vector<double> rms = Windows(mono, window);
        int firstA = -1, lastA = -1, firstB = -1;
        for (size_t i = 0; i < a.size(); ++i)
        {
            // A tone "is heard" in a window when it carries most of the window's power.
            const bool heardA = rms[i] > 1e-3 && a[i] * a[i] / 2.0 > 0.5 * rms[i] * rms[i];
            const bool heardB = rms[i] > 1e-3 && b[i] * b[i] / 2.0 > 0.5 * rms[i] * rms[i];
            if (heardA && firstA < 0)
                firstA = int(i);
            if (heardA && firstB < 0)
                lastA = int(i);
            if (heardB && firstB < 0)
                firstB = int(i);
        }
        std::printf("%s Hz heard from %.1f s to %.1f s, %s Hz from %.1f s\n", argv[3], firstA * window,
                    lastA * window, argv[4], firstB * window);
        return firstA >= 0 && firstB > lastA ? 0 : 1;
    }
    return 2;
}
