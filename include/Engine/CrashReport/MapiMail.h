// A mail handed to the user's mail program through Simple MAPI (MAPI32.DLL from the
// system folder, looked up at run time; nothing of it is linked).
#pragma once

#include <windows.h>

#include <mapi.h>

#include <string>
#include <vector>

class MapiMail
{
public:
    enum Error
    {
        NoError = 0,
        LoadFailed = 1,        // MAPI32.DLL could not be loaded
        NoSendFunction = 2,    // it has no MAPISendMail
        NoSupportMemory = 3,   // no memory for the support recipient
        NoRecipientMemory = 4, // no memory for a recipient
        NoAttachmentMemory = 5 // no memory for an attachment
    };

    MapiMail();
    // Frees the library (process-wide: the next MapiMail loads it again).
    ~MapiMail();
    MapiMail(const MapiMail&) = delete;
    MapiMail& operator=(const MapiMail&) = delete;

    // Whether the profile's [MAIL] MAPI entry is set and MAPI32.DLL is found; asked
    // once a process.
    static bool IsMapiAvailable();

    int TakeError();
    // Grows the recipient array by one zeroed element that the message does not count
    // yet; the next recipient added fills it. False when the array cannot grow (no
    // memory, or kMostRecipients reached: the surplus is dropped with a log line).
    bool ReserveRecipient();
    bool AddSupportRecipient();
    bool AddRecipient(const std::string& address);
    bool AddAttachment(const std::string& path, const char* fileName);
    void SetErrorReportSubject();
    void SetNoteText(const std::string& text);
    // Hands the mail over once; true for success, a user abort and a cancelled
    // logon. A mail whose library or function is missing is not sent (false).
    bool Send();

    // A crash report has one recipient; the count stays far below what the message's
    // ULONG count and a mail program can carry.
    static constexpr std::size_t kMostRecipients = 256;

    // Recipients the message counts; the array may hold reserved elements beyond them.
    std::size_t RecipientCount() const { return m_RecipientCount; }
    // Elements of the recipient array, counted or reserved.
    std::size_t RecipientSlots() const { return m_Recipients.size(); }
    const MapiRecipDesc& RecipientSlot(std::size_t index) const { return m_Recipients[index]; }

    // What MAPISendMail returned (SUCCESS_SUCCESS before any send).
    ULONG LastResult() const { return m_LastResult; }
    // The message as MAPISendMail receives it (after Send: as it was sent).
    const MapiMessage& Message() const { return m_Message; }
    // For tests: the function that stands for MAPISendMail.
    void SetSendFunction(LPMAPISENDMAIL send) { m_pSend = send; }

private:
    bool AddRecipientOfClass(ULONG recipientClass, const std::string& address);

    MapiMessage m_Message = {};
    MapiRecipDesc m_Originator = {};
    int m_Error = NoError;
    std::string m_Subject;
    std::string m_NoteText;
    // One address text for each element of the recipient array, in step with it.
    std::vector<std::string> m_Addresses;
    std::vector<MapiRecipDesc> m_Recipients;
    std::size_t m_RecipientCount = 0;
    std::vector<std::string> m_Paths;
    std::vector<std::string> m_FileNames;
    std::vector<bool> m_HasFileName;
    std::vector<MapiFileDesc> m_Files;
    LPMAPISENDMAIL m_pSend = nullptr;
    ULONG m_LastResult = SUCCESS_SUCCESS;
};

namespace CrashReport
{
// The report dialog, then, on consent, a mail with the note text to the support
// address through the user's mail program; ends the process with exit code 1.
[[noreturn]] void SendByMapi(const std::string& noteText);
// SendByMapi without the end of the process: true when the mail was handed over.
bool OfferByMapi(const std::string& noteText, MapiMail& mail);
} // namespace CrashReport
