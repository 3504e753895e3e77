// Looks for a sine tone in a raw recording (signed 16-bit little-endian stereo,
// 44100 Hz): "soundprobe RECORDING.raw FREQUENCY". Prints the level and the
// share of the signal's power at the frequency; exit 0 when the tone is there,
// loud and dominant, 1 when it is not, 2 on bad input.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
const double kRate = 44100.0;

// Power of one frequency in a block (Goertzel), normalised like |DFT|^2 / N^2.
double GoertzelPower(const std::vector<double>& block, double frequency)
{
    const double w = 2.0 * M_PI * frequency / kRate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (double x : block)
    {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    const double n = static_cast<double>(block.size());
    return power / (n * n);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: soundprobe RECORDING.raw FREQUENCY\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const double frequency = std::atof(argv[2]);
    const size_t frames = bytes.size() / 4;
    if (!in.good() && !in.eof())
        return 2;

    // Mono mix-down, then every loud 4096-frame block. A busy machine lets the sound
    // server run dry now and then, and the click of such a gap spreads power over every
    // frequency of its block: the tone is heard when one loud block holds it cleanly.
    std::vector<double> mono(frames);
    for (size_t i = 0; i < frames; ++i)
    {
        const int16_t l = static_cast<int16_t>(static_cast<uint8_t>(bytes[4 * i]) | (bytes[4 * i + 1] << 8));
        const int16_t r =
            static_cast<int16_t>(static_cast<uint8_t>(bytes[4 * i + 2]) | (bytes[4 * i + 3] << 8));
        mono[i] = (l + r) / 65536.0;
    }
    const size_t blockSize = 4096;
    const double loudMeanSquare = 0.02 * 0.02;
    double bestMeanSquare = 0.0, bestShare = 0.0;
    size_t loudBlocks = 0, cleanBlocks = 0;
    for (size_t start = 0; start + blockSize <= frames; start += blockSize)
    {
        std::vector<double> block(mono.begin() + start, mono.begin() + start + blockSize);
        double meanSquare = 0.0;
        for (double x : block)
            meanSquare += x * x;
        meanSquare /= blockSize;
        if (meanSquare <= loudMeanSquare)
            continue;
        ++loudBlocks;
        // A sine of amplitude A holds A^2/2 in total; the two-sided bin at f
        // holds A^2/4, so twice the bin's power over the mean square is its share.
        double tonePower = 0.0;
        for (double df = -10.0; df <= 10.0; df += 5.0)
            tonePower = std::max(tonePower, GoertzelPower(block, frequency + df));
        const double share = 2.0 * tonePower / meanSquare;
        if (share > 0.6)
            ++cleanBlocks;
        if (share > bestShare)
        {
            bestShare = share;
            bestMeanSquare = meanSquare;
        }
    }
    const double rms = std::sqrt(bestMeanSquare);
    std::printf("recording: %zu frames (%.2f s), %zu loud blocks, %zu of them the tone alone; best block RMS "
                "%.4f, share at %.0f Hz %.2f\n",
                frames, frames / kRate, loudBlocks, cleanBlocks, rms, frequency, bestShare);
    const bool heard = cleanBlocks > 0;
    std::printf("%s\n", heard ? "tone found" : "FAIL: tone not found");
    return heard ? 0 : 1;
}
