// The crash report mail: composed in memory as lines of a MIME message with Base64
// attachments and sent over SMTP with libcurl.
#pragma once

#include <string>
#include <vector>

// Standard Base64 (RFC 4648) with '=' padding, as one unbroken text.
std::string Base64Encode(const unsigned char* bytes, std::size_t length);

// Where a mail goes: the SMTP URL of the mail exchanger and the envelope addresses.
struct SmtpServer
{
    std::string url; // "smtp://host:port"
    std::string envelopeFrom;
    std::string envelopeTo;
    // A server that accepts the connection and then says nothing (or stops taking
    // data) must not keep the report process alive for ever.
    long timeoutSeconds = 60;
};

class SmtpMail
{
public:
    // Files larger than this are left out of the mail with a log line: a mail of
    // hundreds of megabytes would never be accepted, and its Base64 text would have
    // to fit in memory at once.
    static constexpr long long kMaxAttachmentBytes = 16ll * 1024 * 1024;
    // The fixed multipart boundary.
    static const char* const kBoundary;

    SmtpMail() = default;
    ~SmtpMail() = default;
    SmtpMail(const SmtpMail&) = delete;
    SmtpMail& operator=(const SmtpMail&) = delete;

    // The setters add one header line each. CR and LF are taken out of every text
    // first, so that no text can start a header line of its own.
    void SetTo(const std::string& address);
    void SetFrom(const std::string& address, const std::string& name);
    void SetSubject(const std::string& text);
    // Reads the file and adds it; false (with a log line) when it cannot be read or
    // is too large, and the mail goes on without it.
    bool AddAttachment(const std::string& path, const std::string& displayName);

    // Adds the MIME lines; runs once, on the first request for a line.
    void Build();
    std::string NextLine();
    bool HasMoreLines() const;
    // The whole message (builds it first).
    std::string Text();

    // libcurl's read callback: the next lines, as many as fit; 0 at the end.
    static size_t ReadCallback(char* buffer, size_t size, size_t count, void* mail);

    // Sends the mail with a bounded connect and transfer time; STARTTLS is used
    // when the server offers it. True only when libcurl reports success.
    bool Send(const SmtpServer& server);

    const std::string& Recipient() const { return m_Recipient; }

private:
    struct Attachment
    {
        std::string name;
        std::vector<std::string> lines;
    };

    std::string m_Recipient;
    std::vector<std::string> m_Lines;
    std::vector<Attachment> m_Attachments;
    std::size_t m_NextLine = 0;
    bool m_bBuilt = false;
    // A line of more than libcurl's buffer is handed over in pieces.
    std::size_t m_LineOffset = 0;
};

// Removes CR and LF from a text meant for a header line.
std::string StripLineBreaks(const std::string& text);
