// Reading back what the loopback mail server received.
#pragma once

#include <map>
#include <string>
#include <vector>

std::string Base64Decode(const std::string& text);

struct ReceivedMail
{
    std::string envelopeFrom;
    std::string envelopeTo;
    std::map<std::string, std::string> headers; // of the message, first occurrence
    std::string body;                           // everything after the headers
    // Attachment name -> decoded bytes.
    std::map<std::string, std::string> attachments;
};

// Parses a record of the loopback server ("FROM\nRCPT\nDATA").
ReceivedMail ParseReceivedMail(const std::string& record);
