/*
 * Turns a Stereo buffer into a file, either Vorbis in an Ogg container or plain 16-bit WAV. The
 * Vorbis route passes samples through a chain of library states, from analysis buffer to block to
 * packet to page, and only finished pages reach the disk. The chain has to be set up, given its
 * headers, fed, ended and cleared in that order. Both routes clamp samples to -1..1 and round them
 * to 16-bit steps.
 */
#include "OggWriter.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

bool WriteOgg(const std::string& path, const Stereo& sound, float quality, uint32_t serial)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, 2, kRate, quality) != 0)
        return false;
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "ENCODER", "verdalmont soundgen");
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, static_cast<int>(serial));
    ogg_packet header, headerComment, headerCode;
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    ogg_page page;
    bool ok = true;
    // After one failed write ok stays false and the short-circuit skips later writes, while the
    // encoding still runs on to the cleanup.
    auto writePage = [&](const ogg_page& p) {
        ok = ok && std::fwrite(p.header, 1, p.header_len, out) == size_t(p.header_len);
        ok = ok && std::fwrite(p.body, 1, p.body_len, out) == size_t(p.body_len);
    };
    // Flushing pushes the headers out before a page is full, because audio in an Ogg Vorbis stream
    // has to begin on a fresh page.
    while (ogg_stream_flush(&stream, &page))
        writePage(page);

    // Moves every block that is ready through to the file. Pageout yields a page only once enough
    // data has gathered; the remainder waits in the stream for later packets or the final flush.
    auto drain = [&]() {
        while (vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet))
            {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page))
                    writePage(page);
            }
        }
    };
    const size_t frames = sound.Frames();
    const size_t chunk = 4096;
    for (size_t start = 0; start < frames; start += chunk)
    {
        // The last chunk may be short: 10000 frames go in as 4096, 4096 and 1808.
        const size_t n = std::min(chunk, frames - start);
        float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
        for (size_t i = 0; i < n; ++i)
        {
            // Through 16-bit steps first, so the decoded PCM matches a 16-bit source.
            buffer[0][i] = std::round(std::clamp(sound.left[start + i], -1.0f, 1.0f) * 32767.0f) / 32768.0f;
            buffer[1][i] = std::round(std::clamp(sound.right[start + i], -1.0f, 1.0f) * 32767.0f) / 32768.0f;
        }
        vorbis_analysis_wrote(&dsp, static_cast<int>(n));
        drain();
    }
    // The end of the stream: the last partial block and the final page.
    vorbis_analysis_wrote(&dsp, 0);
    drain();
    while (ogg_stream_flush(&stream, &page))
        writePage(page);
    // The analysis state refers to info, so info is cleared last.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    // fclose stands first so that the file is closed even when ok is false; it also reports
    // buffered bytes that could not be written.
    return std::fclose(out) == 0 && ok;
}

namespace
{
// Low byte first on any host, as RIFF expects: 36 is stored as 24 00 00 00 in hex.
void Put32(std::FILE* out, uint32_t v)
{
    const unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, out);
}
void Put16(std::FILE* out, uint16_t v)
{
    const unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, out);
}
} // namespace

bool WriteWav(const std::string& path, const Stereo& sound)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const uint32_t dataBytes = static_cast<uint32_t>(sound.Frames() * 4);
    std::fwrite("RIFF", 1, 4, out);
    // The RIFF size leaves out the first 8 bytes, so the 44-byte header counts as 36.
    Put32(out, 36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, out);
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, 2);
    Put32(out, kRate);
    Put32(out, kRate * 4);
    Put16(out, 4);
    Put16(out, 16);
    std::fwrite("data", 1, 4, out);
    Put32(out, dataBytes);
    for (size_t i = 0; i < sound.Frames(); ++i)
    {
        // The cast through int16_t keeps the two's complement bits: -1.0 becomes -32767 and is
        // stored as 0x8001.
        Put16(out, static_cast<uint16_t>(
                       static_cast<int16_t>(std::round(std::clamp(sound.left[i], -1.0f, 1.0f) * 32767.0f))));
        Put16(out, static_cast<uint16_t>(
                       static_cast<int16_t>(std::round(std::clamp(sound.right[i], -1.0f, 1.0f) * 32767.0f))));
    }
    return std::fclose(out) == 0;
}
