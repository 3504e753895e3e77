// The crash report mail: the message as lines, and its transfer with libcurl.
#include "Engine/CrashReport/SmtpMail.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Engine/Utils/Log.h"

const char* const SmtpMail::kBoundary = "==cd42448edf10bca4640bc7d6365e1961==";

namespace
{
const std::size_t kBase64LineLength = 72;
const long kConnectTimeoutSeconds = 10;
const long kOverallTimeoutSeconds = 600;
} // namespace

std::string StripLineBreaks(const std::string& text)
{
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n')
            clean += c;
    return clean;
}

void SmtpMail::SetTo(const std::string& address)
{
    m_Recipient = StripLineBreaks(address);
    m_Lines.push_back("To: <" + m_Recipient + ">\r\n");
}

void SmtpMail::SetFrom(const std::string& address, const std::string& name)
{
    m_Lines.push_back("From: " + StripLineBreaks(name) + " <" + StripLineBreaks(address) + ">\r\n");
}

void SmtpMail::SetSubject(const std::string& text)
{
    m_Lines.push_back("Subject: " + StripLineBreaks(text) + "\r\n");
}

bool SmtpMail::AddAttachment(const std::string& path, const std::string& displayName)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
    {
        LogPrint(&g_Log, "Crash report: cannot open \"%s\"; it is left out of the mail\n", path.c_str());
        return false;
    }
    long long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = _ftelli64(file);
    if (size < 0 || size > kMaxAttachmentBytes || std::fseek(file, 0, SEEK_SET) != 0)
    {
        std::fclose(file);
        LogPrint(&g_Log, "Crash report: \"%s\" is unreadable or larger than %lld bytes; it is left out\n",
                 path.c_str(), kMaxAttachmentBytes);
        return false;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    const std::size_t read = bytes.empty() ? 0 : std::fread(&bytes[0], 1, bytes.size(), file);
    std::fclose(file);
    if (read != bytes.size())
    {
        LogPrint(&g_Log, "Crash report: reading \"%s\" failed; it is left out\n", path.c_str());
        return false;
    }

    Attachment attachment;
    attachment.name = StripLineBreaks(displayName);
    if (attachment.name.empty())
    {
        const std::size_t slash = path.find_last_of('\\');
        attachment.name = StripLineBreaks(slash == std::string::npos ? path : path.substr(slash + 1));
    }
    // A quote would end the quoted name early.
    for (char& c : attachment.name)
        if (c == '"')
            c = '\'';
    const std::string text = Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    for (std::size_t at = 0; at < text.size(); at += kBase64LineLength)
        attachment.lines.push_back(text.substr(at, kBase64LineLength) + "\r\n");
    m_Attachments.push_back(std::move(attachment));
    return true;
}

void SmtpMail::Build()
{
    if (m_bBuilt)
        return;
    m_bBuilt = true;
    const bool multipart = m_Attachments.size() >= 2;
    const std::string boundary = kBoundary;
    if (multipart)
    {
        m_Lines.push_back("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n");
        m_Lines.push_back("\r\n");
    }
    for (Attachment& attachment : m_Attachments)
    {
        if (multipart)
            m_Lines.push_back("--" + boundary + "\r\n");
        m_Lines.push_back("Content-Type: application/x-msdownload; name=\"" + attachment.name + "\"\r\n");
        m_Lines.push_back("Content-Transfer-Encoding: base64\r\n");
        m_Lines.push_back("Content-Disposition: attachment; filename=\"" + attachment.name + "\"\r\n");
        m_Lines.push_back("\r\n");
        for (std::string& line : attachment.lines)
            m_Lines.push_back(std::move(line));
        attachment.lines.clear();
        m_Lines.push_back("\r\n");
        m_Lines.push_back("\r\n");
    }
    if (multipart)
        m_Lines.push_back("--" + boundary + "--\r\n");
}

std::string SmtpMail::NextLine()
{
    Build();
    if (m_NextLine >= m_Lines.size())
        return std::string();
    return m_Lines[m_NextLine++];
}

bool SmtpMail::HasMoreLines() const
{
    return !m_bBuilt || m_NextLine < m_Lines.size();
}

std::string SmtpMail::Text()
{
    Build();
    std::string text;
    for (const std::string& line : m_Lines)
        text += line;
    return text;
}

size_t SmtpMail::ReadCallback(char* buffer, size_t size, size_t count, void* data)
{
    SmtpMail* mail = static_cast<SmtpMail*>(data);
    const std::size_t room = size * count;
    if (size == 0 || count == 0 || !mail)
        return 0;
    mail->Build();
    // As many lines as fit: a megabyte of Base64 handed over one 74-byte line a call
    // becomes as many tiny socket writes, which takes minutes on a slow stack.
    std::size_t filled = 0;
    while (filled < room && mail->m_NextLine < mail->m_Lines.size())
    {
        const std::string& line = mail->m_Lines[mail->m_NextLine];
        const std::size_t length = std::min(room - filled, line.size() - mail->m_LineOffset);
        std::memcpy(buffer + filled, line.data() + mail->m_LineOffset, length);
        filled += length;
        mail->m_LineOffset += length;
        if (mail->m_LineOffset >= line.size())
        {
            mail->m_LineOffset = 0;
            ++mail->m_NextLine;
        }
    }
    return filled;
}

bool SmtpMail::Send(const SmtpServer& server)
{
    CURL* curl = curl_easy_init();
    if (!curl)
    {
        LogPrint(&g_Log, "Crash report: libcurl cannot be initialised\n");
        return false;
    }
    curl_slist* recipients = curl_slist_append(nullptr, server.envelopeTo.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, server.url.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + server.envelopeFrom + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &SmtpMail::ReadCallback);
    curl_easy_setopt(curl, CURLOPT_READDATA, this);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, std::min(kConnectTimeoutSeconds, server.timeoutSeconds));
    // A transfer that makes no progress for the time-out is given up; a slow one
    // that goes on is not, up to an overall limit.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, server.timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kOverallTimeoutSeconds);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);

    m_NextLine = 0;
    m_LineOffset = 0;
    const CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    if (result != CURLE_OK)
    {
        LogPrint(&g_Log, "Crash report: sending the mail failed (%d: %s)\n", static_cast<int>(result),
                 error[0] ? error : curl_easy_strerror(result));
        return false;
    }
    LogPrint(&g_Log, "Crash report: mail sent\n");
    return true;
}
