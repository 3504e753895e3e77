/*
 * Serves the program's own RT_RCDATA resources as files and lists the names of resources of every
 * type. OpenFile wraps the locked resource memory in a CResourceFile without copying it, and
 * CloseFile deletes that wrapper. FindFiles fills m_Names through two nested enumerations and
 * matches the pattern against that list.
 */
#include "Engine/Storage/ResourceStorage.h"

#include "NamePattern.h"

namespace Storage
{

CResourceFile::CResourceFile(HGLOBAL resource, const void* data, std::uint32_t size)
    : CMemoryFile(static_cast<const unsigned char*>(data), size), m_hResource(resource)
{
}

CResourceFile::~CResourceFile()
{
    FreeResource(m_hResource);
}

IStorageFile* CResourceStorage::OpenFile(const std::string& name)
{
    HRSRC info = FindResourceA(nullptr, name.c_str(), RT_RCDATA);
    if (!info)
        return nullptr;
    HGLOBAL resource = LoadResource(nullptr, info);
    if (!resource)
        return nullptr;
    const void* data = LockResource(resource);
    if (!data)
        return nullptr;
    return new CResourceFile(resource, data, SizeofResource(nullptr, info));
}

void CResourceStorage::CloseFile(IStorageFile* file)
{
    delete file;
}

namespace
{

std::string ResourceNameText(LPCSTR name)
{
    // An integer identifier is carried in the pointer value itself, so it must not be read as
    // text; 104 becomes "104".
    if (IS_INTRESOURCE(name))
        return std::to_string(reinterpret_cast<ULONG_PTR>(name));
    return name;
}

BOOL CALLBACK AddResourceName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param)
{
    reinterpret_cast<std::vector<std::string>*>(param)->push_back(ResourceNameText(name));
    return TRUE;
}

BOOL CALLBACK AddNamesOfType(HMODULE module, LPSTR type, LONG_PTR param)
{
    EnumResourceNamesA(module, type, AddResourceName, param);
    // TRUE even if a type's enumeration failed, so the remaining types are still visited.
    return TRUE;
}

} // namespace

bool CResourceStorage::FindFiles(const std::string& pattern, std::vector<std::string>* names)
{
    // Later calls reuse the names found by the first.
    if (m_Names.empty())
        EnumResourceTypesA(nullptr, AddNamesOfType, reinterpret_cast<LONG_PTR>(&m_Names));

    const std::regex expression = CompileNamePattern(pattern);
    bool found = false;
    for (const std::string& name : m_Names)
    {
        if (!MatchesName(expression, name))
            continue;
        found = true;
        if (!names)
            break;
        names->push_back(name);
    }
    return found;
}

} // namespace Storage
