// The Simple MAPI mailer and the report variant built on it.
#include "Engine/CrashReport/MapiMail.h"

#include <new>

#include "Engine/CrashReport/CrashReport.h"
#include "Engine/Utils/Log.h"

namespace
{
// Collects recipients, attachments and texts and hands them to MAPISendMail in a single call. The
// strings stand in arrays parallel to the MAPI descriptors, and Send sets the descriptors'
// pointers just before the call, since adding entries may move the strings. Failures while loading
// or adding leave a code in m_Error. SendByMapi runs the whole course, from the dialog to the end
// of the process.
const char* const kSupportAddress = "support@halcyra.com";
HMODULE g_Mapi = nullptr;

HMODULE LoadSystemMapi()
{
    char path[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    // The full path rules out a DLL of that name elsewhere, and the load flag, which needs an
    // absolute path, makes the search for its dependencies begin in its own folder.
    const std::string full = std::string(path, length) + "\\MAPI32.DLL";
    return LoadLibraryExA(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
} // namespace

MapiMail::MapiMail()
{
    m_Message.lpOriginator = &m_Originator;
    if (!g_Mapi)
        g_Mapi = LoadSystemMapi();
    if (!g_Mapi)
    {
        m_Error = LoadFailed;
        return;
    }
    m_pSend =
        reinterpret_cast<LPMAPISENDMAIL>(reinterpret_cast<void*>(GetProcAddress(g_Mapi, "MAPISendMail")));
    if (!m_pSend)
        m_Error = NoSendFunction;
}

MapiMail::~MapiMail()
{
    if (g_Mapi)
        FreeLibrary(g_Mapi);
    // Cleared so that the next MapiMail loads the library again instead of using a freed handle.
    g_Mapi = nullptr;
}

bool MapiMail::IsMapiAvailable()
{
    // Worked out at the first call and kept: a later change to the profile entry goes unnoticed
    // until the program restarts. A missing entry counts as 0.
    static const bool available = [] {
        if (GetProfileIntA("MAIL", "MAPI", 0) == 0)
            return false;
        char path[MAX_PATH] = {};
        return SearchPathA(nullptr, "MAPI32.DLL", nullptr, MAX_PATH, path, nullptr) != 0;
    }();
    return available;
}

// Reading clears the code, so a second call returns NoError.
int MapiMail::TakeError()
{
    const int error = m_Error;
    m_Error = NoError;
    return error;
}

bool MapiMail::ReserveRecipient()
{
    if (m_Recipients.size() >= kMostRecipients)
    {
        LogPrint(&g_Log, "Mail: more than %u recipients; the surplus is dropped\n",
                 static_cast<unsigned>(kMostRecipients));
        return false;
    }
    try
    {
        m_Addresses.emplace_back();
        m_Recipients.push_back(MapiRecipDesc{});
    }
    catch (const std::bad_alloc&)
    {
        // If the second array failed to grow, the first is one longer; cutting it back keeps both
        // at the same index.
        m_Addresses.resize(m_Recipients.size());
        return false;
    }
    return true;
}

bool MapiMail::AddRecipientOfClass(ULONG recipientClass, const std::string& address)
{
    // A reserved element is filled first; without one the array grows.
    if (m_RecipientCount == m_Recipients.size() && !ReserveRecipient())
        return false;
    try
    {
        m_Addresses[m_RecipientCount] = address;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    MapiRecipDesc& recipient = m_Recipients[m_RecipientCount];
    recipient = MapiRecipDesc{};
    recipient.ulRecipClass = recipientClass;
    // Counted last: if copying the address fails, the reserved element stays free for the next
    // recipient.
    ++m_RecipientCount;
    return true;
}

bool MapiMail::AddSupportRecipient()
{
    if (AddRecipientOfClass(MAPI_TO, kSupportAddress))
        return true;
    m_Error = NoSupportMemory;
    return false;
}

// Added as a copy recipient, while the support address is a main one. A full list sets the same
// error code as a lack of memory.
bool MapiMail::AddRecipient(const std::string& address)
{
    if (AddRecipientOfClass(MAPI_CC, address))
        return true;
    m_Error = NoRecipientMemory;
    return false;
}

bool MapiMail::AddAttachment(const std::string& path, const char* fileName)
{
    try
    {
        m_Paths.push_back(path);
        m_FileNames.push_back(fileName ? fileName : "");
        // Remembers a null name apart from an empty one, so that Send can pass null on.
        m_HasFileName.push_back(fileName != nullptr);
        m_Files.push_back(MapiFileDesc{});
    }
    catch (const std::bad_alloc&)
    {
        m_Error = NoAttachmentMemory;
        // m_Files grows last, so its size is the number of complete attachments, and the other
        // arrays are cut back to it.
        m_Paths.resize(m_Files.size());
        m_FileNames.resize(m_Files.size());
        m_HasFileName.resize(m_Files.size());
        return false;
    }
    return true;
}

void MapiMail::SetErrorReportSubject()
{
    m_Subject = "Error report";
}

void MapiMail::SetNoteText(const std::string& text)
{
    m_NoteText = text;
}

bool MapiMail::Send()
{
    if (!m_pSend || m_Error == LoadFailed || m_Error == NoSendFunction)
    {
        LogPrint(&g_Log, "Crash report: Simple MAPI is not available\n");
        return false;
    }
    // Each attachment stands at a blank of its own after the text.
    const std::size_t textLength = m_NoteText.size();
    // MAPI puts an attachment in place of the character at its position. With ten characters of
    // text and two files, the blanks stand at 10 and 11.
    m_NoteText.append(m_Files.size(), ' ');
    for (std::size_t i = 0; i < m_Files.size(); ++i)
    {
        m_Files[i].nPosition = static_cast<ULONG>(textLength + i);
        // These pointers hold only while the strings stay untouched, which is so until the call
        // returns.
        m_Files[i].lpszPathName = &m_Paths[i][0];
        m_Files[i].lpszFileName = m_HasFileName[i] ? &m_FileNames[i][0] : nullptr;
    }
    for (std::size_t i = 0; i < m_RecipientCount; ++i)
        m_Recipients[i].lpszName = &m_Addresses[i][0];
    m_Message.lpszSubject = m_Subject.empty() ? nullptr : &m_Subject[0];
    m_Message.lpszNoteText = &m_NoteText[0];
    m_Message.nRecipCount = static_cast<ULONG>(m_RecipientCount);
    m_Message.lpRecips = m_RecipientCount == 0 ? nullptr : m_Recipients.data();
    m_Message.nFileCount = static_cast<ULONG>(m_Files.size());
    m_Message.lpFiles = m_Files.empty() ? nullptr : m_Files.data();

    // No session is passed; the flag lets MAPI show a logon dialog if it needs one.
    const ULONG result = m_pSend(0, 0, &m_Message, MAPI_LOGON_UI, 0);
    m_LastResult = result;

    // A mail is sent once: its texts are released.
    for (MapiRecipDesc& recipient : m_Recipients)
        recipient.lpszName = nullptr;
    // The pointers go before the strings, so no descriptor refers to freed memory.
    for (MapiFileDesc& file : m_Files)
        file.lpszPathName = file.lpszFileName = nullptr;
    // The address texts are released in place: they stay in step with the array.
    for (std::string& address : m_Addresses)
        std::string().swap(address);
    // Swapping with an empty string gives the memory back, which clear() need not do.
    for (std::string& path : m_Paths)
        std::string().swap(path);
    for (std::string& name : m_FileNames)
        std::string().swap(name);
    if (result != SUCCESS_SUCCESS)
        LogPrint(&g_Log, "Crash report: MAPISendMail returned %lu\n", static_cast<unsigned long>(result));
    // True also when the user cancelled or the logon failed; whoever needs to know that the mail
    // went out must check LastResult too.
    return result == SUCCESS_SUCCESS || result == MAPI_USER_ABORT || result == MAPI_E_LOGIN_FAILURE;
}

namespace CrashReport
{
bool OfferByMapi(const std::string& noteText, MapiMail& mail)
{
    if (ShowReportDialog() != 202)
        return false;
    mail.AddSupportRecipient();
    mail.SetErrorReportSubject();
    mail.SetNoteText(noteText);
    const bool sent = mail.Send();
    // As with the SMTP report, the day counts only when the mail went out: not
    // after a cancelled logon or a mail the user threw away.
    if (sent && mail.LastResult() == SUCCESS_SUCCESS && g_pfnReportSentHook)
        g_pfnReportSentHook();
    return sent && mail.LastResult() == SUCCESS_SUCCESS;
}

void SendByMapi(const std::string& noteText)
{
    {
        // The inner block destroys the mail and unloads MAPI before ExitProcess, which runs no
        // destructors of local objects.
        MapiMail mail;
        OfferByMapi(noteText, mail);
    }
    g_Log.Close();
    ExitProcess(1);
}
} // namespace CrashReport
