// The description of the machine written to the log at start-up.
#include "Engine/D3DApplication/SystemInfo.h"

#include <cpuid.h>
#include <ddraw.h>
#include <powrprof.h>

#include <cstring>
#include <string>
#include <vector>

#include "Engine/D3DApplication/D3DApplication.h"
#include "Engine/D3DApplication/SystemUtils.h"
#include "Engine/Graphics/TextureRegistry.h"
#include "Engine/Utils/Clock.h"
#include "Engine/Utils/Log.h"
#include "Internal.h"
#include "VideoMemoryProbe.h"

namespace
{
// The processor power record of CallNtPowerInformation(ProcessorInformation).
struct ProcessorPowerRecord
{
    // The system fills an array of these by raw layout, so field order and sizes must stay as they
    // are; the assertion below catches a change in size.
    ULONG Number;
    ULONG MaxMhz;
    ULONG CurrentMhz;
    ULONG MhzLimit;
    ULONG MaxIdleState;
    ULONG CurrentIdleState;
};
static_assert(sizeof(ProcessorPowerRecord) == 24, "processor power record");

constexpr POWER_INFORMATION_LEVEL kProcessorInformation = static_cast<POWER_INFORMATION_LEVEL>(11);

const char* YesNo(bool value)
{
    return value ? "yes" : "no";
}

// Fills regs in the order EAX, EBX, ECX, EDX, which the callers rely on when they pick an index.
void Cpuid(unsigned leaf, unsigned regs[4])
{
    __cpuid(leaf, regs[0], regs[1], regs[2], regs[3]);
}

// Logs the processor's name and a list of its features, all read through CPUID. Each group of
// leaves is read only after the processor has reported that it reaches that far, because a leaf
// beyond the highest one returns meaningless data.
void LogProcessor()
{
    unsigned regs[4] = {};
    Cpuid(0, regs);
    const unsigned highestLeaf = regs[0];
    char vendor[13] = {};
    // The vendor name comes in the order EBX, EDX, ECX, hence the indices 1, 3, 2: "Genu", "ineI",
    // "ntel". The thirteenth byte stays zero and ends the string.
    std::memcpy(vendor, &regs[1], 4);
    std::memcpy(vendor + 4, &regs[3], 4);
    std::memcpy(vendor + 8, &regs[2], 4);
    const bool amd = std::strcmp(vendor, "AuthenticAMD") == 0;
    const bool intel = std::strcmp(vendor, "GenuineIntel") == 0;

    Cpuid(0x80000000u, regs);
    const unsigned highestExtended = regs[0];
    // The brand text takes the three leaves 0x80000002 to 0x80000004. A processor that does not
    // reach the last of them is logged by its vendor name alone.
    if (highestExtended < 0x80000004u)
    {
        LogPrint(&g_Log, "CPU: %s\n", vendor);
    }
    else
    {
        // Three leaves of 16 bytes make 48; the last byte stays zero, so the text is terminated
        // even when it fills all of them.
        char brand[49] = {};
        for (unsigned i = 0; i < 3; ++i)
        {
            Cpuid(0x80000002u + i, regs);
            std::memcpy(brand + i * 16, regs, 16);
        }
        std::size_t length = std::strlen(brand);
        // Some processors pad the brand text with blanks. Those at the end are cut here, while
        // leading ones stay in the log.
        while (length > 0 && brand[length - 1] == ' ')
            brand[--length] = '\0';
        LogPrint(&g_Log, "CPU: %s (%s)\n", brand, vendor);
    }

    std::string features;
    if (highestLeaf != 0)
    {
        // Leaf 1 holds the basic feature bits in ECX and EDX. The copies are taken before regs is
        // used again for the extended leaf.
        Cpuid(1, regs);
        const unsigned ecx = regs[2];
        const unsigned edx = regs[3];
        if (edx & (1u << 0))
            features += "FPU ";
        if (edx & (1u << 23))
            features += "MMX ";
        if (edx & (1u << 25))
            features += "SSE ";
        if (edx & (1u << 26))
            features += "SSE2 ";
        if (ecx & (1u << 0))
            features += "SSE3 ";
        // These two are listed for Intel processors only; on others their absence from the log
        // says nothing about the hardware.
        if (intel)
        {
            if (ecx & (1u << 9))
                features += "SSSE3 ";
            if (ecx & (1u << 7))
                features += "EST ";
        }
        if (edx & (1u << 28))
            features += "HTT ";
    }
    // The extended feature bits tested here are AMD's own, so the vendor is checked as well as the
    // reach of the leaf.
    if (amd && highestExtended >= 0x80000001u)
    {
        Cpuid(0x80000001u, regs);
        const unsigned edx = regs[3];
        if (edx & (1u << 31))
            features += "3DNow! ";
        if (edx & (1u << 30))
            features += "Ex3DNow! ";
        if (edx & (1u << 22))
            features += "MmxExt ";
    }
    if (!features.empty())
        LogPrint(&g_Log, " features: %s\n", features.c_str());
}

// Logs the clock of each logical processor from the system's power records. If that call fails,
// the error and one measured estimate are logged instead.
void LogProcessorClocks()
{
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    // At least one record is kept, so the buffer passed to the system is never empty.
    const unsigned count = info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
    std::vector<ProcessorPowerRecord> records(count);
    const ULONG size = static_cast<ULONG>(records.size() * sizeof(ProcessorPowerRecord));
    const LONG status = CallNtPowerInformation(kProcessorInformation, nullptr, 0, records.data(), size);
    // The call returns an NTSTATUS, where 0 means success, and not a Win32 error code; that is why
    // it is logged in hexadecimal below.
    if (status == 0)
    {
        for (unsigned i = 0; i < count; ++i)
            LogPrint(&g_Log, " core %i frequency: current %u Mhz, maximum %u Mhz\n", static_cast<int>(i),
                     static_cast<unsigned>(records[i].CurrentMhz), static_cast<unsigned>(records[i].MaxMhz));
    }
    else
    {
        const int measured = GetCpuSpeedMHz();
        LogPrint(&g_Log, "CallNtPowerInformation call failed (error: %x).\n", static_cast<unsigned>(status));
        LogPrint(&g_Log, "CPU ~ %i Mhz.\n", measured);
    }
}

using GetProductInfoFn = BOOL(WINAPI*)(DWORD, DWORD, DWORD, DWORD, DWORD*);

// GetProductInfo exists only since Windows Vista, so it is looked up at run time and the program
// still starts on older systems. Without it the type stays 0, which both edition tables turn into
// an empty text.
DWORD ProductType(DWORD major, DWORD minor)
{
    auto getProductInfo = GetProcedure<GetProductInfoFn>(GetModuleHandleA("kernel32.dll"), "GetProductInfo");
    DWORD type = 0;
    if (getProductInfo)
        getProductInfo(major, minor, 0, 0, &type);
    return type;
}

// Maps a GetProductInfo type to the edition text for version 10 systems. The numbers are shared
// with Windows6Edition but the wording differs: 48 is "Pro" here and "Professional" there. An
// unlisted type gives an empty text, so the description simply goes without an edition.
const char* Windows10Edition(DWORD type)
{
    switch (type)
    {
    case 4:
        return "Enterprise";
    case 27:
        return "Enterprise N";
    case 48:
        return "Pro";
    case 49:
        return "Pro N";
    case 70:
        return "Enterprise E";
    case 72:
        return "Enterprise Evaluation ";
    case 84:
        return "Enterprise N Evaluation ";
    case 98:
        return "Home N";
    case 99:
        return "Home China";
    case 100:
        return "Home Single Language";
    case 101:
        return "Home";
    case 121:
        return "Education";
    case 122:
        return "Education N";
    case 123:
        return "IoT Core";
    case 125:
        return "Enterprise 2015 LTSB ";
    case 126:
        return "Enterprise 2015 LTSB N";
    case 129:
        return "Enterprise 2015 LTSB Evaluation";
    case 130:
        return "nterprise 2015 LTSB N Evaluation";
    case 161:
        return "Pro for Workstations";
    case 162:
        return "Pro for Workstations N";
    default:
        return "";
    }
}

// The edition texts for versions 6.0 to 6.3, desktop and server together, since the product type
// alone tells them apart. As above, an unlisted type adds nothing.
const char* Windows6Edition(DWORD type)
{
    switch (type)
    {
    case 1:
        return "Ultimate Edition";
    case 2:
        return "Home Basic Edition";
    case 3:
        return "Home Premium Edition";
    case 4:
    case 10:
        return "Enterprise Edition";
    case 6:
        return "Business Edition";
    case 7:
        return "Standard Edition";
    case 8:
        return "Datacenter Edition";
    case 9:
        return "Small Business Server";
    case 11:
        return "Starter Edition";
    case 12:
        return "Datacenter Edition (core installation)";
    case 13:
        return "Standard Edition (core installation)";
    case 14:
        return "Enterprise Edition (core installation)";
    case 15:
        return "Enterprise Edition for Itanium-based Systems";
    case 17:
        return "Web Server Edition";
    case 18:
        return "Cluster Server Edition";
    case 25:
        return "Small Business Server Premium Edition";
    case 48:
        return "Professional";
    default:
        return "";
    }
}

// A 32-bit process on 64-bit Windows is told by GetSystemInfo that the processor is x86;
// GetNativeSystemInfo gives the real architecture. It is looked up at run time, and where it is
// missing the plain call is used. BuildOSDisplayString and Is64BitWindows both depend on this.
WORD NativeArchitecture()
{
    SYSTEM_INFO info = {};
    using NativeFn = void(WINAPI*)(SYSTEM_INFO*);
    auto native = GetProcedure<NativeFn>(GetModuleHandleA("kernel32.dll"), "GetNativeSystemInfo");
    if (native)
        native(&info);
    else
        GetSystemInfo(&info);
    return info.wProcessorArchitecture;
}

// Builds the description; false for systems older than Windows 2000.
bool BuildOSDisplayString(std::string& text)
{
    OSVERSIONINFOEXA version = {};
    // The size tells the system that the extended record is meant. With it the call also fills the
    // suite mask and product type that the branches below test, although the parameter has the
    // type of the shorter record.
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version)))
        return true;
    const WORD architecture = NativeArchitecture();
    // Version 5.0 of the NT line is Windows 2000; anything below it, and any system not of that
    // line, is left to the caller's fixed text.
    if (version.dwPlatformId != VER_PLATFORM_WIN32_NT || version.dwMajorVersion < 5)
        return false;

    const bool workstation = version.wProductType == VER_NT_WORKSTATION;
    const DWORD major = version.dwMajorVersion;
    const DWORD minor = version.dwMinorVersion;
    const WORD suite = version.wSuiteMask;
    text = "Microsoft ";
    // Each branch adds the system's name and then the edition. Versions 6 and 10 take the edition
    // from the product type, while version 5 works it out from suite bits, because GetProductInfo
    // does not exist there.
    if (major == 10)
    {
        if (minor == 0)
        {
            if (!workstation)
                text += "Windows Server 2016 ";
            else if (version.dwBuildNumber < 22000)
                text += "Windows 10 ";
            else
                text += "Windows 11 ";
        }
        text += Windows10Edition(ProductType(major, minor));
    }
    else if (major == 6)
    {
        if (minor == 0)
            text += workstation ? "Windows Vista " : "Windows Server 2008 ";
        else if (minor == 1 || minor == 2)
            text += workstation ? (minor == 1 ? "Windows 7 " : "Windows 8 ") : "Windows Server 2008 R2 ";
        else if (minor == 3)
            text += workstation ? "Windows 8.1 " : "Windows Server 2012 R2 ";
        text += Windows6Edition(ProductType(major, minor));
    }
    else if (major == 5 && minor == 2)
    {
        // Several systems share version 5.2, so the tests go from special marks to the general
        // case. The x64 edition of Windows XP is one of them and is recognised by its workstation
        // type and processor; what is left over is Windows Server 2003.
        if (GetSystemMetrics(SM_SERVERR2))
            text += "Windows Server 2003 R2, ";
        else if (suite & 0x2000)
            text += "Windows Storage Server 2003";
        else if (suite & 0x8000)
            text += "Windows Home Server";
        else if (workstation && architecture == PROCESSOR_ARCHITECTURE_AMD64)
            text += "Windows XP Professional x64 Edition";
        else
            text += "Windows Server 2003, ";
        if (!workstation)
        {
            // Within each architecture the first matching suite bit decides, so the order is part
            // of the result: a server with both 0x80 and 0x2 set is named Datacenter and not
            // Enterprise.
            if (architecture == PROCESSOR_ARCHITECTURE_IA64)
            {
                if (suite & 0x80)
                    text += "Datacenter Edition for Itanium-based Systems";
                else if (suite & 0x2)
                    text += "Enterprise Edition for Itanium-based Systems";
            }
            else if (architecture == PROCESSOR_ARCHITECTURE_AMD64)
            {
                if (suite & 0x80)
                    text += "Datacenter x64 Edition";
                else if (suite & 0x2)
                    text += "Enterprise x64 Edition";
                else
                    text += "Standard x64 Edition";
            }
            else
            {
                if (suite & 0x4000)
                    text += "Compute Cluster Edition";
                else if (suite & 0x80)
                    text += "Datacenter Edition";
                else if (suite & 0x2)
                    text += "Enterprise Edition";
                else if (suite & 0x400)
                    text += "Web Edition";
                else
                    text += "Standard Edition";
            }
        }
    }
    else if (major == 5 && minor == 1)
    {
        text += "Windows XP ";
        // Suite bit 0x200 marks the Home Edition; without it the system is called Professional.
        text += (suite & 0x200) ? "Home Edition" : "Professional";
    }
    else if (major == 5 && minor == 0)
    {
        text += "Windows 2000 ";
        if (workstation)
            text += "Professional";
        else if (suite & 0x80)
            text += "Datacenter Server";
        else if (suite & 0x2)
            text += "Advanced Server";
        else
            text += "Server";
    }

    // The service pack text is empty on a system without one, and then no extra blank is added.
    if (version.szCSDVersion[0] != '\0')
    {
        text += ' ';
        text += version.szCSDVersion;
    }
    char build[80];
    // A complete text is put together like this: "Microsoft ", "Windows 7 ", "Professional", " ",
    // "Service Pack 1", " (build 7601)" and ", 64-bit". The buffer has ample room for the build
    // number in words.
    std::snprintf(build, sizeof(build), " (build %d)", static_cast<int>(version.dwBuildNumber));
    text += build;
    // Version 5 systems get no suffix; the x64 names in their branch already say it. An
    // architecture other than x64 and x86 is left unmarked too.
    if (major > 5)
    {
        if (architecture == PROCESSOR_ARCHITECTURE_AMD64)
            text += ", 64-bit";
        else if (architecture == PROCESSOR_ARCHITECTURE_INTEL)
            text += ", 32-bit";
    }
    return true;
}

// The formats LogSupportedTextureFormats asks about, in the order they appear in the log. Adding
// one here is enough to have it tested, counted and logged under the name GetFormatName gives.
const D3DFORMAT kTextureFormats[] = {
    D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
    D3DFMT_A4R4G4B4, D3DFMT_R3G3B2,   D3DFMT_A8,       D3DFMT_A8R3G3B2, D3DFMT_X4R4G4B4, D3DFMT_A8P8,
    D3DFMT_P8,       D3DFMT_L8,       D3DFMT_A8L8,     D3DFMT_A4L4,     D3DFMT_V8U8,     D3DFMT_L6V5U5,
    D3DFMT_X8L8V8U8, D3DFMT_Q8W8V8U8, D3DFMT_V16U16,   D3DFMT_UYVY,     D3DFMT_YUY2,     D3DFMT_DXT1,
    D3DFMT_DXT2,     D3DFMT_DXT3,     D3DFMT_DXT4,     D3DFMT_DXT5,
};

// Depth formats with their Direct3D 9 names, in the order they are listed.
const struct
{
    // Format and name stand side by side because the name is logged as it is written here; an
    // entry whose two halves differ would report support for the wrong format.
    D3DFORMAT format;
    const char* name;
} kDepthFormats[] = {
    {D3DFMT_D16_LOCKABLE, "D3DFMT_D16_LOCKABLE"},
    {D3DFMT_D32, "D3DFMT_D32"},
    {D3DFMT_D15S1, "D3DFMT_D15S1"},
    {D3DFMT_D24S8, "D3DFMT_D24S8"},
    {D3DFMT_D16, "D3DFMT_D16"},
    {D3DFMT_D24X8, "D3DFMT_D24X8"},
    {D3DFMT_D24X4S4, "D3DFMT_D24X4S4"},
    {D3DFMT_D32F_LOCKABLE, "D3DFMT_D32F_LOCKABLE"},
    {D3DFMT_D24FS8, "D3DFMT_D24FS8"},
};
} // namespace

// Writes the machine's description to the log in a fixed order: time, processor, system, user
// rights, screensaver settings. It only reads and logs, so nothing else depends on its outcome.
void LogSystemInformation()
{
    SYSTEMTIME now = {};
    ClockGetLocalTime(&now);
    // Day, month and year come first, then the weekday as a number with Sunday as 0, then the
    // time.
    LogPrint(&g_Log, "Local date/time: %02u.%02u.%02u %02u %02u:%02u:%02u\n", now.wDay, now.wMonth, now.wYear,
             now.wDayOfWeek, now.wHour, now.wMinute, now.wSecond);

    LogProcessor();
    LogProcessorClocks();

    LogPrint(&g_Log, "%s\n", GetOSDisplayString().c_str());
    LogPrint(&g_Log, "User has administrative rights: %s\n", YesNo(IsUserAdmin()));

    BOOL active = FALSE;
    // If a setting cannot be read, its line is left out, so a missing line means a failed query
    // and not a value of zero. The timeout is in seconds.
    if (SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0))
        LogPrint(&g_Log, "Screensaver active: %s\n", YesNo(active != FALSE));
    int timeout = 0;
    if (SystemParametersInfoA(SPI_GETSCREENSAVETIMEOUT, 0, &timeout, 0))
        LogPrint(&g_Log, "Screensaver timeout: %i\n", timeout);
}

// Turns the false result for a system older than Windows 2000 into a fixed text. The local string
// is dropped in that case.
std::string GetOSDisplayString()
{
    std::string text;
    if (!BuildOSDisplayString(text))
        return "Unsupported Windows version";
    return text;
}

void LogAdapterIdentifier(const D3DADAPTER_IDENTIFIER9& identifier)
{
    // May run before the application object exists; the memory is then logged as 0MB.
    const UINT memory = g_pD3DApplication ? g_pD3DApplication->GetVideoMemory() : 0;
    LogPrint(&g_Log, "Adapter description: %s\n", identifier.Description);
    // Shifting by 20 turns bytes into whole megabytes, rounded down: 268435456 gives 256.
    LogPrint(&g_Log, "Free video memory: %uMB\n", memory >> 20);
    // The identifiers are printed in decimal and then in hexadecimal, the form in which hardware
    // lists usually give them: 4096 appears as 4096(1000).
    LogPrint(&g_Log, "Chipset VendorId: %u(%x)\n", static_cast<unsigned>(identifier.VendorId),
             static_cast<unsigned>(identifier.VendorId));
    LogPrint(&g_Log, "Chipset DeviceId: %u(%x)\n", static_cast<unsigned>(identifier.DeviceId),
             static_cast<unsigned>(identifier.DeviceId));
    LogPrint(&g_Log, "Chipset SubSysId: %u(%x)\n", static_cast<unsigned>(identifier.SubSysId),
             static_cast<unsigned>(identifier.SubSysId));
    LogPrint(&g_Log, "Chipset Revision: %u(%x)\n", static_cast<unsigned>(identifier.Revision),
             static_cast<unsigned>(identifier.Revision));
    LogPrint(&g_Log, "Driver description: %s\n", identifier.Driver);
    LogPrint(&g_Log, "Driver WHQLLevel: %u\n", static_cast<unsigned>(identifier.WHQLLevel));
    // The driver version is one 64-bit number made of four 16-bit parts. A high half of 0x0009000F
    // and a low half of 0x000B07D0 are logged as product 9, version 15.11 and build 2000.
    const DWORD high = static_cast<DWORD>(identifier.DriverVersion.HighPart);
    const DWORD low = identifier.DriverVersion.LowPart;
    LogPrint(&g_Log, "Product ID: %u\n", static_cast<unsigned>(HIWORD(high)));
    LogPrint(&g_Log, "Version: %u.%u\n", static_cast<unsigned>(LOWORD(high)),
             static_cast<unsigned>(HIWORD(low)));
    LogPrint(&g_Log, "Build: %u\n", static_cast<unsigned>(LOWORD(low)));
}

// Dumps the device capabilities one per line, after the adapter's identity. Bit masks are printed
// as plain decimal numbers, so single capabilities have to be worked out from the Direct3D flags
// when reading a log.
void LogDeviceCaps(const D3DCAPS9& caps, const D3DADAPTER_IDENTIFIER9& identifier)
{
    // Takes unsigned values only. Floating-point and signed fields, and the packed shader
    // versions, are printed by their own calls because they need other formats.
    auto line = [](const char* name, unsigned value) { LogPrint(&g_Log, "%s = %u\n", name, value); };
    LogPrint(&g_Log, "\n");
    LogAdapterIdentifier(identifier);
    LogPrint(&g_Log, "\n");
    line("Caps", caps.Caps);
    line("Caps2", caps.Caps2);
    line("Caps3", caps.Caps3);
    line("CursorCaps", caps.CursorCaps);
    line("DevCaps", caps.DevCaps);
    line("PrimitiveMiscCaps", caps.PrimitiveMiscCaps);
    line("RasterCaps", caps.RasterCaps);
    line("ZCmpCaps", caps.ZCmpCaps);
    line("SrcBlendCaps", caps.SrcBlendCaps);
    line("DestBlendCaps", caps.DestBlendCaps);
    line("AlphaCmpCaps", caps.AlphaCmpCaps);
    line("ShadeCaps", caps.ShadeCaps);
    line("TextureCaps", caps.TextureCaps);
    line("TextureFilterCaps", caps.TextureFilterCaps);
    line("CubeTextureFilterCaps", caps.CubeTextureFilterCaps);
    line("VolumeTextureFilterCaps", caps.VolumeTextureFilterCaps);
    line("TextureAddressCaps", caps.TextureAddressCaps);
    line("VolumeTextureAddressCaps", caps.VolumeTextureAddressCaps);
    line("LineCaps", caps.LineCaps);
    line("MaxTextureWidth", caps.MaxTextureWidth);
    line("MaxTextureHeight", caps.MaxTextureHeight);
    line("MaxVolumeExtent", caps.MaxVolumeExtent);
    line("MaxTextureRepeat", caps.MaxTextureRepeat);
    line("MaxTextureAspectRatio", caps.MaxTextureAspectRatio);
    line("MaxAnisotropy", caps.MaxAnisotropy);
    LogPrint(&g_Log, "MaxVertexW = %f\n", static_cast<double>(caps.MaxVertexW));
    LogPrint(&g_Log, "GuardBand Left,Top,Right,Botton = %f,%f,%f,%f\n",
             static_cast<double>(caps.GuardBandLeft), static_cast<double>(caps.GuardBandTop),
             static_cast<double>(caps.GuardBandRight), static_cast<double>(caps.GuardBandBottom));
    LogPrint(&g_Log, "ExtentsAdjust = %f\n", static_cast<double>(caps.ExtentsAdjust));
    line("StencilCaps", caps.StencilCaps);
    line("FVFCaps", caps.FVFCaps);
    line("TextureOpCaps", caps.TextureOpCaps);
    line("MaxTextureBlendStages", caps.MaxTextureBlendStages);
    line("MaxSimultaneousTextures", caps.MaxSimultaneousTextures);
    line("VertexProcessingCaps", caps.VertexProcessingCaps);
    line("MaxActiveLights", caps.MaxActiveLights);
    line("MaxUserClipPlanes", caps.MaxUserClipPlanes);
    line("MaxVertexBlendMatrices", caps.MaxVertexBlendMatrices);
    line("MaxVertexBlendMatrixIndex", caps.MaxVertexBlendMatrixIndex);
    // This field is a float and loses its fraction in the cast: 8192.0 is logged as 8192.
    line("MaxPointSize", static_cast<unsigned>(caps.MaxPointSize));
    line("MaxPrimitiveCount", caps.MaxPrimitiveCount);
    line("MaxVertexIndex", caps.MaxVertexIndex);
    line("MaxStreams", caps.MaxStreams);
    line("MaxStreamStride", caps.MaxStreamStride);
    // A shader version is packed with the major number in the second-lowest byte and the minor in
    // the lowest, so 0xFFFE0300 is logged as 3.0. Printed raw it would be unreadable.
    LogPrint(&g_Log, "VertexShaderVersion = %u.%u\n",
             static_cast<unsigned>(D3DSHADER_VERSION_MAJOR(caps.VertexShaderVersion)),
             static_cast<unsigned>(D3DSHADER_VERSION_MINOR(caps.VertexShaderVersion)));
    line("MaxVertexShaderConst", caps.MaxVertexShaderConst);
    LogPrint(&g_Log, "PixelShaderVersion = %u.%u\n",
             static_cast<unsigned>(D3DSHADER_VERSION_MAJOR(caps.PixelShaderVersion)),
             static_cast<unsigned>(D3DSHADER_VERSION_MINOR(caps.PixelShaderVersion)));
    LogPrint(&g_Log, "PixelShader1xMaxValue = %f\n", static_cast<double>(caps.PixelShader1xMaxValue));
    line("DevCaps2", caps.DevCaps2);
    line("MasterAdapterOrdinal", caps.MasterAdapterOrdinal);
    line("AdapterOrdinalInGroup", caps.AdapterOrdinalInGroup);
    // The number of monitors one device can drive as a group; CopyToSwapChains loops over the same
    // figure when there are no additional swap chains.
    line("NumberOfAdaptersInGroup", caps.NumberOfAdaptersInGroup);
    line("DeclTypes", caps.DeclTypes);
    line("NumSimultaneousRTs", caps.NumSimultaneousRTs);
    // CopyToSwapChains chooses between linear and point filtering by these bits, so this line
    // helps to explain how the copied pictures look.
    line("StretchRectFilterCaps", caps.StretchRectFilterCaps);
    LogPrint(&g_Log, "VS20Caps.Caps = %u\n", static_cast<unsigned>(caps.VS20Caps.Caps));
    LogPrint(&g_Log, "VS20Caps.DynamicFlowControlDepth = %i\n", caps.VS20Caps.DynamicFlowControlDepth);
    LogPrint(&g_Log, "VS20Caps.NumTemps = %i\n", caps.VS20Caps.NumTemps);
    LogPrint(&g_Log, "VS20Caps.StaticFlowControlDepth = %i\n", caps.VS20Caps.StaticFlowControlDepth);
    LogPrint(&g_Log, "PS20Caps.Caps = %u\n", static_cast<unsigned>(caps.PS20Caps.Caps));
    LogPrint(&g_Log, "PS20Caps.DynamicFlowControlDepth = %i\n", caps.PS20Caps.DynamicFlowControlDepth);
    LogPrint(&g_Log, "PS20Caps.NumTemps = %i\n", caps.PS20Caps.NumTemps);
    LogPrint(&g_Log, "PS20Caps.StaticFlowControlDepth = %i\n", caps.PS20Caps.StaticFlowControlDepth);
    LogPrint(&g_Log, "PS20Caps.NumInstructionSlots = %i\n", caps.PS20Caps.NumInstructionSlots);
    line("VertexTextureFilterCaps", caps.VertexTextureFilterCaps);
    line("MaxVShaderInstructionsExecuted", caps.MaxVShaderInstructionsExecuted);
    line("MaxPShaderInstructionsExecuted", caps.MaxPShaderInstructionsExecuted);
    line("MaxVertexShader30InstructionSlots", caps.MaxVertexShader30InstructionSlots);
    line("MaxPixelShader30InstructionSlots", caps.MaxPixelShader30InstructionSlots);
    LogPrint(&g_Log, "\n");
}

// Asks the default adapter's hardware device which formats work as textures with the given usage
// while the display is in adapterFormat, and returns how many do. A usage of 0 asks about plain
// textures. Unsupported formats leave no trace in the log.
int LogSupportedTextureFormats(IDirect3D9* pD3D, DWORD usage, D3DFORMAT adapterFormat)
{
    int supported = 0;
    for (D3DFORMAT format : kTextureFormats)
    {
        if (SUCCEEDED(pD3D->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, adapterFormat, usage,
                                              D3DRTYPE_TEXTURE, format)))
        {
            LogPrint(&g_Log, "%s\n", GetFormatName(format));
            ++supported;
        }
    }
    return supported;
}

// Works like LogSupportedTextureFormats, but asks for surfaces with depth-stencil usage. It does
// not test whether a depth format can be combined with a particular render target format; that
// needs a separate CheckDepthStencilMatch.
int LogSupportedDepthFormats(IDirect3D9* pD3D, D3DFORMAT adapterFormat)
{
    int supported = 0;
    for (const auto& depth : kDepthFormats)
    {
        if (SUCCEEDED(pD3D->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, adapterFormat,
                                              D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, depth.format)))
        {
            LogPrint(&g_Log, "%s\n", depth.name);
            ++supported;
        }
    }
    return supported;
}

// GetVersionEx may report an older version to a program whose manifest does not name the running
// one; RtlGetVersion gives the real numbers. On false pVersion is untouched. On true the size,
// version, build, platform and service pack text are filled, but the service pack numbers, suite
// mask and product type are not, so the caller must not read those unless it has set them itself.
bool GetRealOSVersion(OSVERSIONINFOEXA* pVersion)
{
    // The kernel's wide record (284 bytes).
    struct WideVersion
    {
        // The layout has to match what the kernel writes: five 4-byte numbers, 256 bytes of text,
        // three 2-byte numbers and two single bytes make 20 + 256 + 6 + 2 = 284.
        ULONG Size;
        ULONG Major;
        ULONG Minor;
        ULONG Build;
        ULONG Platform;
        WCHAR ServicePack[128];
        USHORT ServicePackMajor;
        USHORT ServicePackMinor;
        USHORT SuiteMask;
        UCHAR ProductType;
        UCHAR Reserved;
    };
    static_assert(sizeof(WideVersion) == 284, "RtlGetVersion record");
    // Each return after this point has to give the module reference back, and only once the
    // function found in it has been called.
    HMODULE ntdll = LoadSystemLibrary("ntdll.dll");
    if (!ntdll)
        return false;
    using RtlGetVersionFn = LONG(WINAPI*)(WideVersion*);
    auto rtlGetVersion = GetProcedure<RtlGetVersionFn>(ntdll, "RtlGetVersion");
    if (!rtlGetVersion)
    {
        FreeLibrary(ntdll);
        return false;
    }
    WideVersion wide = {};
    // The size must be set before the call, since it tells the system which form of the record it
    // is filling.
    wide.Size = sizeof(wide);
    rtlGetVersion(&wide);
    FreeLibrary(ntdll);
    pVersion->dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    pVersion->dwMajorVersion = wide.Major;
    pVersion->dwMinorVersion = wide.Minor;
    pVersion->dwBuildNumber = wide.Build;
    pVersion->dwPlatformId = wide.Platform;
    // The wide text is narrowed by keeping the low byte of each character, which is exact for
    // ASCII and Latin-1 text. All 128 places are copied, so the last is then set to zero to be
    // sure that the string ends.
    for (unsigned i = 0; i < 128; ++i)
        pVersion->szCSDVersion[i] = static_cast<char>(wide.ServicePack[i] & 0xFF);
    pVersion->szCSDVersion[127] = '\0';
    return true;
}

// Compares major * 100 + minor: Windows Vista gives 600 and fails, Windows 7 is version 6.1, gives
// 601 and passes, and a version 10.0 gives 1000. If the version cannot be read the answer is
// false.
bool IsWindows7OrLater()
{
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExA(&version))
        return false;
    return version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
           version.dwMajorVersion * 100 + version.dwMinorVersion > 600;
}

// The library is loaded at run time because it does not exist before Windows Vista. A missing
// library, a missing function or a failed call all count as composition being off.
bool IsDwmCompositionEnabled()
{
    HMODULE dwm = LoadSystemLibrary("dwmapi.dll");
    if (!dwm)
        return false;
    using IsEnabledFn = HRESULT(WINAPI*)(BOOL*);
    auto isEnabled = GetProcedure<IsEnabledFn>(dwm, "DwmIsCompositionEnabled");
    BOOL enabled = FALSE;
    // The tests run from left to right, so the function is called only if it was found, and
    // enabled is looked at only after a successful call. The answer is stored first because the
    // library is released before returning.
    const bool result = isEnabled && SUCCEEDED(isEnabled(&enabled)) && enabled > 0;
    FreeLibrary(dwm);
    return result;
}

// Tells about the system and not about this process, since NativeArchitecture sees through the
// 32-bit layer. Only x64 counts; other 64-bit architectures give false.
bool Is64BitWindows()
{
    return NativeArchitecture() == PROCESSOR_ARCHITECTURE_AMD64;
}

UINT CD3DApplication::GetVideoMemory()
{
    // Both -1 and 0 stand for a size that is not known, and then the probe's figure is used. A
    // known size always goes first.
    if (m_nVideoMemory != -1 && m_nVideoMemory != 0)
        return static_cast<UINT>(m_nVideoMemory);
    // The total does not change while the program runs: DirectDraw is asked once.
    return m_pVideoMemoryProbe->DirectDrawTotal();
}

// Asks for one particular monitor through the probe, and does not look at m_nVideoMemory as
// GetVideoMemory does.
UINT CD3DApplication::GetVideoMemoryOfMonitor(HMONITOR monitor)
{
    return m_pVideoMemoryProbe->WmiBytes(monitor);
}

// Takes down the device, then the Direct3D object, then the window. The window goes last because
// the device presents into it, and it is hidden first so that the steps in between are not seen.
void CD3DApplication::ReleaseDeviceAndWindow()
{
    // The device's own cursor is turned off while the device still exists, and only where a
    // full-screen run had it in use.
    if (m_pd3dDevice && m_bFullscreenCursor && !m_PresentParams.Windowed)
        m_pd3dDevice->ShowCursor(FALSE);
    ShowWindow(m_hWindow, SW_HIDE);
    UpdateWindow(m_hWindow);
    if (m_bWallpaper)
    {
        // Done only in wallpaper mode, after the window has been hidden. SendMessage waits until
        // the desktop's window has handled the message, so the release below starts after that; if
        // no such window is found the step is skipped.
        HWND progman = FindWindowA("Progman", "Program Manager");
        if (progman)
            SendMessageA(progman, 0x052C, 13, 1);
    }
    LogPrint(&g_Log, "Release m_pd3dDevice\n");
    SafeRelease(m_pd3dDevice);
    LogPrint(&g_Log, "Release m_pD3D\n");
    SafeRelease(m_pD3D);
    DestroyWindow(m_hWindow);
}
