/* Stand-ins for the outside audio library, built only for the tests: one exports
   nothing but its version, one exports every entry point but fails to initialise, and
   a silent one works (its one stream "plays" without output) and says whether its
   output is paused. None plays anything. */
#include <windows.h>

#define EXPORT __declspec(dllexport)

EXPORT DWORD WINAPI BASS_GetVersion(void)
{
    return 0x02041000;
}

#ifdef BASS_STANDIN_ALL_EXPORTS
#ifdef BASS_STANDIN_WORKS
static BOOL g_Playing = FALSE;
static BOOL g_OutputPaused = FALSE;
EXPORT BOOL WINAPI BASS_Init(int device, DWORD frequency, DWORD flags, HWND window, const GUID* classId)
{
    (void)device, (void)frequency, (void)flags, (void)window, (void)classId;
    return TRUE;
}
EXPORT BOOL WINAPI BASS_Pause(void)
{
    g_OutputPaused = TRUE;
    return TRUE;
}
EXPORT BOOL WINAPI BASS_Start(void)
{
    g_OutputPaused = FALSE;
    return TRUE;
}
/* For the tests: whether the output is paused now. */
EXPORT BOOL WINAPI StandIn_OutputPaused(void)
{
    return g_OutputPaused;
}
#define STANDIN_STREAM 1
#define STANDIN_OK TRUE
#else
static BOOL g_Playing = FALSE;
EXPORT BOOL WINAPI BASS_Init(int device, DWORD frequency, DWORD flags, HWND window, const GUID* classId)
{
    (void)device, (void)frequency, (void)flags, (void)window, (void)classId;
    return FALSE;
}
#define STANDIN_STREAM 0
#define STANDIN_OK FALSE
#endif
EXPORT int WINAPI BASS_ErrorGetCode(void)
{
    return 23; /* "no such device" in the library's own numbering */
}
EXPORT BOOL WINAPI BASS_Free(void) { return TRUE; }
EXPORT BOOL WINAPI BASS_SetConfig(DWORD option, DWORD value) { (void)option, (void)value; return FALSE; }
EXPORT DWORD WINAPI BASS_GetConfig(DWORD option) { (void)option; return 0; }
EXPORT DWORD WINAPI BASS_StreamCreateFile(BOOL memory, const void* file, unsigned long long offset,
                                          unsigned long long length, DWORD flags)
{
    (void)memory, (void)file, (void)offset, (void)length, (void)flags;
    return STANDIN_STREAM;
}
EXPORT BOOL WINAPI BASS_StreamFree(DWORD stream) { (void)stream; return STANDIN_OK; }
EXPORT BOOL WINAPI BASS_ChannelPlay(DWORD channel, BOOL restart)
{
    (void)channel, (void)restart;
    g_Playing = STANDIN_OK;
    return STANDIN_OK;
}
EXPORT BOOL WINAPI BASS_ChannelStop(DWORD channel)
{
    (void)channel;
    g_Playing = FALSE;
    return STANDIN_OK;
}
EXPORT DWORD WINAPI BASS_ChannelIsActive(DWORD channel) { (void)channel; return g_Playing ? 1 : 0; }
EXPORT DWORD WINAPI BASS_ChannelFlags(DWORD channel, DWORD flags, DWORD mask)
{
    (void)channel, (void)flags, (void)mask;
    return 0;
}
EXPORT DWORD WINAPI BASS_PluginLoad(const char* file, DWORD flags) { (void)file, (void)flags; return 0; }
EXPORT unsigned long long WINAPI BASS_ChannelGetPosition(DWORD channel, DWORD mode)
{
    (void)channel, (void)mode;
    return ~0ull;
}
EXPORT double WINAPI BASS_ChannelBytes2Seconds(DWORD channel, unsigned long long bytes)
{
    (void)channel, (void)bytes;
    return 0.0;
}
EXPORT unsigned long long WINAPI BASS_ChannelGetLength(DWORD channel, DWORD mode)
{
    (void)channel, (void)mode;
    return ~0ull;
}
#endif
