// Reads the headers and the export and import tables of the built
// halvik.dll from its mapped image (mapped without running DllMain or
// loading its imports). Built for 32 or 64 bits, the test expects a DLL of
// its own kind: PE32 for x86, PE32+ for x64.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>

#include "export_table.h"
#include "module_files.h"

namespace {

#ifdef _WIN64
constexpr WORD kMachine = IMAGE_FILE_MACHINE_AMD64;
#else
constexpr WORD kMachine = IMAGE_FILE_MACHINE_I386;
#endif

// Maps the DLL and checks its headers before each test. A fatal failure in SetUp skips the test
// body, so the tests can use module_ and nt_ without checking them.
class DllImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = halvik::testing::BesideTestProgram("halvik.dll");
        module_ = ::LoadLibraryExA(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
        ASSERT_NE(module_, nullptr) << path;
        const auto* dos = At<IMAGE_DOS_HEADER>(0);
        ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
        nt_ = At<IMAGE_NT_HEADERS>(static_cast<DWORD>(dos->e_lfanew));
        ASSERT_EQ(nt_->Signature, IMAGE_NT_SIGNATURE);
        // The file header lies at the same offset in both image kinds, so the machine is checked
        // before the optional header, whose layout differs between them.
        ASSERT_EQ(nt_->FileHeader.Machine, kMachine);
        // IMAGE_NT_OPTIONAL_HDR_MAGIC is the PE32 or PE32+ magic of the build.
        ASSERT_EQ(nt_->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR_MAGIC);
        ASSERT_NE(nt_->FileHeader.Characteristics & IMAGE_FILE_DLL, 0);
    }
    void TearDown() override {
        // TearDown runs even when SetUp failed, so the module may be null.
        if (module_ != nullptr) ::FreeLibrary(module_);
    }

    template <typename T>
    const T* At(DWORD rva) const {
        // The DLL is mapped as an image, not as a flat file, so an RVA is simply an offset from
        // the module's base. Nothing checks its range.
        return reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(module_) + rva);
    }
    const IMAGE_DATA_DIRECTORY& Directory(int entry) const { return nt_->OptionalHeader.DataDirectory[entry]; }

    HMODULE module_ = nullptr;
    const IMAGE_NT_HEADERS* nt_ = nullptr;
};

std::string Lower(std::string text) {
    // The parameter is unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Expects a lower-case name, as the comparison is exact. rfind with position 0 matches the prefix
// at the start only.
bool IsSystemDll(const std::string& name) {
    static const std::set<std::string> kSystem = {
        "kernel32.dll", "user32.dll", "ws2_32.dll", "wsock32.dll", "msvcrt.dll", "advapi32.dll", "ntdll.dll",
    };
    return kSystem.count(name) != 0 || name.rfind("api-ms-win-crt-", 0) == 0;
}

TEST_F(DllImageTest, ExportsTheTableByNameAtOrdinalsOneToThirtyTwoThenTheSessions) {
    const IMAGE_DATA_DIRECTORY& directory = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(directory.VirtualAddress, 0u);
    const auto* exports = At<IMAGE_EXPORT_DIRECTORY>(directory.VirtualAddress);
    EXPECT_STREQ(At<char>(exports->Name), "halvik.dll");
    EXPECT_EQ(exports->Base, 1u);
    ASSERT_EQ(exports->NumberOfFunctions, DWORD{HALVIK_ALL_EXPORT_COUNT});
    ASSERT_EQ(exports->NumberOfNames, DWORD{HALVIK_ALL_EXPORT_COUNT});

    const auto* names = At<DWORD>(exports->AddressOfNames);
    // Holds indexes into the function table, not ordinals; Base is added to get those. Names are
    // sorted, so their position says nothing: halvik_DEV_GET_EVENT has index 21 and thus ordinal
    // 22.
    const auto* name_ordinals = At<WORD>(exports->AddressOfNameOrdinals);
    const auto* functions = At<DWORD>(exports->AddressOfFunctions);
    std::map<DWORD, std::string> by_ordinal;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const DWORD ordinal = exports->Base + name_ordinals[i];
        // emplace reports false when two names share an ordinal.
        EXPECT_TRUE(by_ordinal.emplace(ordinal, At<char>(names[i])).second) << ordinal;
        // Code in this module, not a forwarder into another DLL.
        const DWORD rva = functions[name_ordinals[i]];
        EXPECT_NE(rva, 0u);
        // An export whose RVA falls inside the export directory is a forwarder: it points to a
        // string naming another DLL's function.
        EXPECT_FALSE(rva >= directory.VirtualAddress && rva < directory.VirtualAddress + directory.Size)
            << At<char>(names[i]) << " is forwarded";
    }
    std::map<DWORD, std::string> expected;
    for (DWORD ordinal = 1; ordinal <= HALVIK_EXPORT_COUNT; ++ordinal) {
        expected[ordinal] = kHalvikExports[ordinal - 1];
    }
    for (DWORD i = 0; i < HALVIK_SESSION_EXPORT_COUNT; ++i) {
        // Index 0 goes to ordinal 33 and index 41 to 74.
        expected[HALVIK_EXPORT_COUNT + 1 + i] = kHalvikSessionExports[i];
    }
    // Comparing whole maps catches a missing, an extra and a misplaced name alike.
    EXPECT_EQ(by_ordinal, expected);
}

TEST_F(DllImageTest, ImportsSystemDllsOnly) {
    const IMAGE_DATA_DIRECTORY& directory = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(directory.VirtualAddress, 0u);
    std::set<std::string> imported;
    // The descriptor array carries no count; an entry with a zero Name ends it.
    for (const auto* entry = At<IMAGE_IMPORT_DESCRIPTOR>(directory.VirtualAddress); entry->Name != 0; ++entry) {
        imported.insert(Lower(At<char>(entry->Name)));
    }
    for (const std::string& name : imported) EXPECT_TRUE(IsSystemDll(name)) << name;
    // The list of system DLLs also admits wsock32.dll, so the use of ws2_32.dll is checked by
    // itself.
    EXPECT_EQ(imported.count("ws2_32.dll"), 1u);
    EXPECT_EQ(imported.count("user32.dll"), 1u);
    // Delay-loaded DLLs have their own directory, which the loop above does not read, so there
    // must be none.
    EXPECT_EQ(Directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT).VirtualAddress, 0u);
}

}  // namespace
