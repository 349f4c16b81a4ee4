// What Explorer and the installed-apps list read from the programs: the icon in every size and
// the version resource. With VELUNOR_TEST_INSTALLED naming an installed copy's folder (the
// installer test sets it), the installer and its uninstaller are checked to carry the same icon.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>
#include <windows.h>

namespace {

// GetModuleFileNameW(nullptr, ...) gives the test program's own path, so the programs are looked
// for beside it; the trailing separator is kept so names can be appended, and a path without one
// gives an empty folder.
std::wstring BinFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// Each char becomes one wchar_t unchanged, which matches UTF-16 only for ASCII text.
std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// Characters outside ASCII come out as '?', so "©" would read as "?".
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text)
        out += c < 128 ? char(c) : '?';
    return out;
}

// The resource types, wide whatever the program's default character set.
const LPCWSTR GroupIconType = MAKEINTRESOURCEW(14);
// 14 and 3 are the values of RT_GROUP_ICON and RT_ICON; a group lists its images, and each image
// is a separate RT_ICON resource named by the group entry's id.
const LPCWSTR IconType = MAKEINTRESOURCEW(3);

#pragma pack(push, 2)
// pack(2) makes this 14 bytes, the size of an entry in a group icon resource; with natural
// alignment it would pad to 16, and entries[i] would step past the real entries.
struct GroupIconEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

// The images of the first icon group of a file, by edge length (256 is stored as 0).
std::map<int, std::vector<BYTE>> IconImages(const std::wstring& file) {
    std::map<int, std::vector<BYTE>> images;
    // Loading as a data file lets the resources be read without running or resolving the module's
    // code.
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return images;
    LPWSTR group = nullptr;
    // The callback stores the first group's name and returns FALSE, which ends the enumeration
    // after one group; the call's own result is then not meaningful and is ignored.
    EnumResourceNamesW(
        module, GroupIconType,
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR first) -> BOOL {
            *reinterpret_cast<LPWSTR*>(first) = name;
            return FALSE;
        },
        reinterpret_cast<LONG_PTR>(&group));
    // A file without an icon group yields an empty map, which the callers test for.
    HRSRC found = group ? FindResourceW(module, group, GroupIconType) : nullptr;
    if (found) {
        const auto* dir = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
        // The group directory starts with three WORDs (reserved, type, count), so the count sits
        // at offset 4 and the entries begin at offset 6.
        const WORD count = *reinterpret_cast<const WORD*>(dir + 4);
        const auto* entries = reinterpret_cast<const GroupIconEntry*>(dir + 6);
        for (WORD i = 0; i < count; ++i) {
            HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(entries[i].id), IconType);
            if (!image)
                continue;
            const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, image)));
            // Entries with the same width overwrite one another, so when a size appears at two
            // colour depths, only the last image listed is kept.
            images[entries[i].width ? entries[i].width : 256].assign(
                bytes, bytes + SizeofResource(module, image));
        }
    }
    // Resource pointers are only valid while the module is loaded, so the bytes are copied into
    // the map before it is freed.
    FreeLibrary(module);
    return images;
}

// fixed is filled only when the root block is large enough, and the strings come from the first
// translation only; a file without version data returns an empty map and leaves fixed untouched.
std::map<std::string, std::string> VersionTexts(const std::wstring& file, VS_FIXEDFILEINFO* fixed) {
    std::map<std::string, std::string> texts;
    DWORD ignored = 0;
    // A size of 0 means either that the file is missing or that it has no version resource.
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0)
        return texts;
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data()))
        return texts;
    void* value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), L"\\", &value, &length) && length >= sizeof *fixed)
        *fixed = *static_cast<VS_FIXEDFILEINFO*>(value);
    struct Translation {
        WORD language, codePage;
    };
    // Only the first language and code page pair is used, even if the resource lists more than
    // one.
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
        length < sizeof(Translation))
        return texts;
    const auto* t = static_cast<const Translation*>(value);
    wchar_t block[64];
    // For example, language 0x0409 and code page 0x04b0 give "\StringFileInfo\040904b0\", to which
    // each string name is appended.
    swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\", t->language, t->codePage);
    for (const char* name : {"CompanyName", "FileDescription", "FileVersion", "LegalCopyright",
                             "OriginalFilename", "ProductName", "ProductVersion"}) {
        const std::wstring path = block + Widen(name);
        // Empty strings are left out of the map, so an empty field fails the comparison with
        // expected just like a missing one.
        if (VerQueryValueW(data.data(), path.c_str(), &value, &length) && length > 0)
            texts[name] = Narrow(static_cast<const wchar_t*>(value));
    }
    return texts;
}

TEST(ProgramResources, EachProgramHasItsVersionAndTheIconInEverySize) {
    const struct {
        const char* file;
        const char* description;
    } programs[] = {
        {"velunor-configurator.exe", "Velunor configurator"},
        {"velunor-cli.exe", "Velunor backup and restore tool"},
    };
    std::map<int, std::vector<BYTE>> first;
    for (const auto& p : programs) {
        SCOPED_TRACE(p.file);
        const std::wstring file = BinFolder() + Widen(p.file);
        // A missing executable stops this program's checks with "not built" instead of failing
        // each field separately.
        ASSERT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES) << "not built";

        VS_FIXEDFILEINFO fixed{};
        const std::map<std::string, std::string> texts = VersionTexts(file, &fixed);
        const std::map<std::string, std::string> expected = {
            {"CompanyName", "Holvenka"},  {"FileDescription", p.description},
            {"FileVersion", "1.0"},       {"LegalCopyright", "Copyright (C) 2026 Holvenka"},
            {"OriginalFilename", p.file}, {"ProductName", "Velunor configurator"},
            {"ProductVersion", "1.0"},
        };
        EXPECT_EQ(texts, expected);
        // The high word holds the major version and the low word the minor, so 0x00010000 is 1.0,
        // matching the "1.0" strings.
        EXPECT_EQ(fixed.dwFileVersionMS, 0x00010000u);
        EXPECT_EQ(fixed.dwProductVersionMS, 0x00010000u);
        EXPECT_EQ(fixed.dwFileType, DWORD(VFT_APP));

        const std::map<int, std::vector<BYTE>> icon = IconImages(file);
        std::vector<int> sizes;
        for (const auto& [edge, image] : icon) {
            sizes.push_back(edge);
            EXPECT_FALSE(image.empty()) << edge;
        }
        // The map is ordered by edge, so the sizes come out sorted, and exactly these six must
        // exist, with no extras.
        EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128, 256}));
        // One icon for all of them, and the shell can turn it into a handle.
        if (first.empty())
            first = icon;
        // The first program's images become the reference, and each later program must match them
        // byte for byte.
        EXPECT_EQ(icon, first);
        HICON large = nullptr;
        // ExtractIconExW returns the number of icons it extracted; the handle it makes must be
        // destroyed.
        EXPECT_EQ(ExtractIconExW(file.c_str(), 0, &large, nullptr, 1), 1u);
        if (large)
            DestroyIcon(large);
    }
}

TEST(ProgramResources, InstallerAndUninstallerShowTheProgramsIcon) {
    // The test runs only when both variables are set, and it is skipped if either is missing.
    const char* installed = std::getenv("VELUNOR_TEST_INSTALLED");
    const char* installer = std::getenv("VELUNOR_TEST_INSTALLER");
    if (!installed || !installer)
        GTEST_SKIP() << "VELUNOR_TEST_INSTALLED and VELUNOR_TEST_INSTALLER name no installation";
    const std::map<int, std::vector<BYTE>> program =
        IconImages(BinFolder() + L"velunor-configurator.exe");
    ASSERT_FALSE(program.empty());
    for (const std::wstring& file : {Widen(installer), Widen(installed) + L"\\uninstall.exe",
                                     Widen(installed) + L"\\velunor-configurator.exe",
                                     Widen(installed) + L"\\velunor-cli.exe"}) {
        SCOPED_TRACE(Narrow(file));
        const std::map<int, std::vector<BYTE>> icon = IconImages(file);
        ASSERT_FALSE(icon.empty()) << "no icon";
        // The installer's stub keeps the sizes it was made for; each must be the program's own.
        for (const auto& [edge, image] : icon) {
            // A size the program lacks stops checking this file, since there is nothing to compare
            // it with.
            ASSERT_TRUE(program.count(edge)) << edge;
            // Comparing with == inside EXPECT_TRUE reports only the edge on failure, not the whole
            // byte vectors.
            EXPECT_TRUE(image == program.at(edge)) << edge;
        }
    }
}

} // namespace
