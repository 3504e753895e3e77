/* Stand-ins for a broken copy of the outside audio library, built only for the tests
   of its loading: one exports nothing but its version, the other exports every entry
   point but fails to initialise. Neither plays anything. */
#include <windows.h>

#define EXPORT __declspec(dllexport)

EXPORT DWORD WINAPI BASS_GetVersion(void)
{
    return 0x02041000;
}

#ifdef BASS_STANDIN_ALL_EXPORTS
EXPORT BOOL WINAPI BASS_Init(int device, DWORD frequency, DWORD flags, HWND window, const GUID* classId)
{
    (void)device, (void)frequency, (void)flags, (void)window, (void)classId;
    return FALSE;
}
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
    return 0;
}
EXPORT BOOL WINAPI BASS_StreamFree(DWORD stream) { (void)stream; return FALSE; }
EXPORT BOOL WINAPI BASS_ChannelPlay(DWORD channel, BOOL restart) { (void)channel, (void)restart; return FALSE; }
EXPORT BOOL WINAPI BASS_ChannelStop(DWORD channel) { (void)channel; return FALSE; }
EXPORT DWORD WINAPI BASS_ChannelIsActive(DWORD channel) { (void)channel; return 0; }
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
