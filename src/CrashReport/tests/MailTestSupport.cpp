#include "MailTestSupport.h"

namespace
{
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size())
    {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// Reads one part (headers, blank line, Base64 lines) starting at `i`.
void ReadPart(const std::vector<std::string>& lines, std::size_t& i, ReceivedMail& mail)
{
    std::string name;
    for (; i < lines.size() && !lines[i].empty(); ++i)
    {
        const std::string key = "Content-Disposition: attachment; filename=\"";
        if (lines[i].compare(0, key.size(), key) == 0)
            name = lines[i].substr(key.size(), lines[i].size() - key.size() - 1);
    }
    std::string base64;
    for (++i; i < lines.size() && !lines[i].empty() && lines[i].compare(0, 2, "--") != 0; ++i)
        base64 += lines[i];
    mail.attachments[name] = Base64Decode(base64);
}
} // namespace

std::string Base64Decode(const std::string& text)
{
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned group = 0;
    int bits = 0;
    for (char c : text)
    {
        const std::size_t value = kAlphabet.find(c);
        if (value == std::string::npos)
            continue;
        group = (group << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8)
        {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return bytes;
}

ReceivedMail ParseReceivedMail(const std::string& record)
{
    ReceivedMail mail;
    const std::size_t first = record.find('\n');
    const std::size_t second = record.find('\n', first + 1);
    mail.envelopeFrom = record.substr(0, first);
    mail.envelopeTo = record.substr(first + 1, second - first - 1);
    const std::string data = record.substr(second + 1);
    const std::vector<std::string> lines = SplitLines(data);
    std::size_t i = 0;
    for (; i < lines.size() && !lines[i].empty(); ++i)
    {
        const std::size_t colon = lines[i].find(": ");
        if (colon != std::string::npos && !mail.headers.count(lines[i].substr(0, colon)))
            mail.headers[lines[i].substr(0, colon)] = lines[i].substr(colon + 2);
        // A single attachment's part headers follow the subject directly.
        if (lines[i].compare(0, 34, "Content-Type: application/x-msdown") == 0)
        {
            ReadPart(lines, i, mail);
            mail.body = data;
            return mail;
        }
    }
    const std::size_t bodyStart = data.find("\r\n\r\n");
    mail.body = bodyStart == std::string::npos ? std::string() : data.substr(bodyStart + 4);
    for (; i < lines.size(); ++i)
        if (lines[i].compare(0, 2, "--") == 0 && lines[i].size() > 2 && lines[i].back() != '-')
        {
            ++i;
            ReadPart(lines, i, mail);
            --i;
        }
    return mail;
}
