// Optional dump of compiled meta effects into the folder "CompiledMetaEffects" of the
// per-user folder, for looking at what the Lua blocks generated.
#pragma once

#include <string>

// True for a name that is already a plain file name (PlainFileName leaves it as it is):
// such a name cannot leave the dump folder.
bool IsSafeDumpName(const std::string& name);

// Writes `text` to "CompiledMetaEffects\<name>"; a name that is not safe is refused
// with a log line. False when nothing was written.
bool DumpCompiledMetaEffect(const std::string& name, const std::string& text);
