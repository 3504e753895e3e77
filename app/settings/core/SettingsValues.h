// The values the settings dialog keeps in its store: defaults chosen from the graphics
// hardware, the ranges the renderer accepts, per-monitor names, and the small rules the
// dialog applies (language tag, aspect ratio, label texts).
#pragma once

#include <windows.h>

#include <string>

class Node;

// What the defaults depend on.
struct HardwareFacts
{
    unsigned vendor = 0; // adapter identifier's vendor id
    int pixelShader = 0; // major * 10 + minor
    unsigned videoMemoryMiB = 0;
    unsigned maxTextureWidth = 0;
};

// Major * 10 + minor of a D3DPS_VERSION value.
int CondensePixelShaderVersion(unsigned long version);

// Writes every default into the store, overwriting what is there.
void SetDefaultSettings(Node& store, const HardwareFacts& facts);

// Replaces each known value that is not an integer in its range by its default, with a
// log line; values the program does not know stay as loaded. Returns the number mended.
int CheckLoadedSettings(Node& store, const HardwareFacts& facts);

// Logs each known value of the open key that the store cannot use: one of another
// registry type, or an integer text ("2: ...") that is not a whole number, which the
// store would read as 0 or as its leading digits. Each such value is emptied in the
// store, so that CheckLoadedSettings shows its default.
void ReportUnusableRegistryValues(HKEY key, Node& store);

// "UseDesktopRes" for monitor 0, "UseDesktopRes3" for monitor 3.
std::string PerMonitorName(const char* name, int monitor);

// The tag of a stored "Language" text: exactly "3: de", "3: fr" or "3: ru", else "en".
std::string InstallLanguageFromText(const std::string& text);
// Reads "Language" of the product key.
std::string GetInstallLanguage();

// Whether "Widescreen emulation" may be used with this aspect-ratio value and desktop.
bool IsWidescreenEmulationAllowed(int aspectRatio, unsigned desktopWidth, unsigned desktopHeight);

// The translated label with its one number put in place of `placeholder` ("%.2f" or
// "%.01i"). The texts come from a table, so they are never used as a printf format.
std::string FillNumber(const std::string& text, const std::string& placeholder, const std::string& number);
std::string GammaLabel(const std::string& translatedFormat, int position);
std::string VolumeLabel(const std::string& translatedFormat, int volume);
// "%s %s Configuration" or "Multi-monitor: %s master": each "%s" in turn.
std::string FillTexts(const std::string& text, const std::string& first, const std::string& second = "");

// The maker's web page that "Visit..." opens: the German, French or Russian host for
// those languages, else the main one; always over https.
std::string WebsiteAddress(const std::string& languageTag);
