// Finding the WebView2 runtime: each place it can be recorded or shipped, made for real by the
// test (registry values under a key of its own, runtime folders holding a stand-in library with
// a version resource), the order between them, and the refusals.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "support.h"
#include "support/files.h"
#include "webview2_runtime.h"
#include "wide.h"

namespace halvorns::windows::testing {
namespace {

std::filesystem::path beside_tests(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / name;
}

// Copies the stand-in runtime library into `folder` where a runtime keeps it, with the file
// version `version` ("a.b.c.d") written into its version resource.
void install_runtime(const std::filesystem::path& folder, const std::string& version) {
    std::string dll = halvorns::testing::read_text(beside_tests(L"fake_runtime.dll"));
    unsigned parts[4] = {};
    std::sscanf(version.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
    // VS_FIXEDFILEINFO: its signature, the structure's version, then the file version.
    const std::string signature("\xBD\x04\xEF\xFE", 4);
    const std::size_t at = dll.find(signature);
    ASSERT_NE(at, std::string::npos);
    const DWORD ms = MAKELONG(parts[1], parts[0]);
    const DWORD ls = MAKELONG(parts[3], parts[2]);
    std::memcpy(dll.data() + at + 8, &ms, 4);
    std::memcpy(dll.data() + at + 12, &ls, 4);
    const auto target = folder / L"EBWebView" / L"x64";
    std::filesystem::create_directories(target);
    std::ofstream(target / L"EmbeddedBrowserWebView.dll", std::ios::binary) << dll;
}

constexpr const wchar_t* kGuid = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Three EdgeUpdate places under a key of the test's own in the current user's hive, standing for
// the machine's two registry views and the user's, and a program folder.
class RuntimeSearch : public ::testing::Test {
  protected:
    void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str()); }

    RuntimePlaces places() const {
        RuntimePlaces p;
        p.program_folder = (root_.path() / L"program").wstring();
        for (const wchar_t* name : {L"machine32", L"machine64", L"user"})
            p.edge_update.push_back({HKEY_CURRENT_USER, 0, base_ + L"\\" + name});
        return p;
    }

    void set(int place, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
        const std::wstring path =
            places().edge_update[place].edge_update + L"\\" + key + L"\\" + kGuid;
        HKEY opened = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                    nullptr, &opened, nullptr),
                  ERROR_SUCCESS);
        ::RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(opened);
    }

    // An Evergreen installation as its installer lays it out: a folder per version.
    std::filesystem::path evergreen(const std::string& version) {
        const auto folder =
            root_.path() / L"EdgeWebView" / L"Application" / *platform::win::widen(version);
        install_runtime(folder, version);
        return folder;
    }

    std::wstring dll_in(const std::filesystem::path& folder) const {
        return (folder / L"EBWebView\\x64\\EmbeddedBrowserWebView.dll").wstring();
    }

    TempFolder root_;
    std::wstring base_ =
        L"Software\\Halvorns-test-" + std::to_wstring(::GetCurrentProcessId()) + L"\\EdgeUpdate";
};

constexpr int kMachine32 = 0;
constexpr int kMachine64 = 1;
constexpr int kUser = 2;

TEST_F(RuntimeSearch, NothingRecordedIsNothingInstalled) {
    const RuntimeLookup lookup = find_webview2_runtime(places());
    EXPECT_FALSE(lookup.runtime);
    EXPECT_EQ(lookup.fault, RuntimeFault::missing);
    EXPECT_EQ(lookup.why, "the Microsoft Edge WebView2 Runtime is not installed");
    const std::string text = runtime_missing_text(lookup);
    EXPECT_NE(text.find("The Microsoft Edge WebView2 Runtime is not installed.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Install the Evergreen WebView2 Runtime from Microsoft"),
              std::string::npos);
    EXPECT_NE(text.find(kWebView2DownloadPage), std::string::npos) << text;
    EXPECT_NE(text.find("Open the download page now?"), std::string::npos) << text;
}

TEST_F(RuntimeSearch, TheClientKeyNamesTheVersionAndItsFolder) {
    const auto folder = evergreen("131.0.2903.146");
    set(kUser, L"Clients", L"pv", L"131.0.2903.146");
    set(kUser, L"Clients", L"location", folder.parent_path().wstring());
    // The machine's key left behind by a removed runtime says 0.0.0.0; a version whose folder is
    // gone does not count either.
    set(kMachine32, L"Clients", L"pv", L"0.0.0.0");
    set(kMachine32, L"Clients", L"location", folder.parent_path().wstring());
    set(kMachine64, L"Clients", L"pv", L"140.0.0.1");
    set(kMachine64, L"Clients", L"location", folder.parent_path().wstring());
    const RuntimeLookup lookup = find_webview2_runtime(places());
    ASSERT_TRUE(lookup.runtime) << lookup.why;
    EXPECT_EQ(lookup.runtime->dll, dll_in(folder));
    EXPECT_EQ(lookup.runtime->version, "131.0.2903.146");
    EXPECT_FALSE(lookup.runtime->fixed);
}

TEST_F(RuntimeSearch, TheClientStateKeyNamesTheVersionsFolder) {
    const auto folder = evergreen("128.0.2739.79");
    set(kMachine32, L"ClientState", L"EBWebView", folder.wstring());
    RuntimeLookup lookup = find_webview2_runtime(places());
    ASSERT_TRUE(lookup.runtime) << lookup.why;
    EXPECT_EQ(lookup.runtime->dll, dll_in(folder));
    EXPECT_EQ(lookup.runtime->version, "128.0.2739.79");

    // A folder not named by a version (a runtime put there by hand): its library tells it.
    TearDown();
    const auto unnamed = root_.path() / L"webview2" / L"current";
    install_runtime(unnamed, "125.0.2535.92");
    set(kUser, L"ClientState", L"EBWebView", unnamed.wstring() + L"\\");
    lookup = find_webview2_runtime(places());
    ASSERT_TRUE(lookup.runtime) << lookup.why;
    EXPECT_EQ(lookup.runtime->version, "125.0.2535.92");
}

TEST_F(RuntimeSearch, TheFirstRuntimeNewEnoughWinsAndAnOldOneAloneIsRefused) {
    const auto old_folder = evergreen("95.0.1020.53");
    const auto new_folder = evergreen("101.0.1210.39");
    set(kMachine32, L"Clients", L"pv", L"95.0.1020.53");
    set(kMachine32, L"Clients", L"location", old_folder.parent_path().wstring());
    RuntimeLookup lookup = find_webview2_runtime(places());
    EXPECT_FALSE(lookup.runtime);
    EXPECT_EQ(lookup.fault, RuntimeFault::too_old);
    EXPECT_EQ(lookup.why,
              "the Microsoft Edge WebView2 Runtime 95.0.1020.53 is older than 101.0.1210.39, the "
              "oldest this program works with");
    EXPECT_NE(runtime_missing_text(lookup).find("Update it, or install"), std::string::npos);

    set(kUser, L"ClientState", L"EBWebView", new_folder.wstring());
    lookup = find_webview2_runtime(places());
    ASSERT_TRUE(lookup.runtime) << lookup.why;
    EXPECT_EQ(lookup.runtime->version, "101.0.1210.39");
    EXPECT_EQ(lookup.runtime->dll, dll_in(new_folder));
}

TEST_F(RuntimeSearch, AFixedVersionRuntimeComesFirstAndItsOwnVersionDecides) {
    const auto evergreen_folder = evergreen("131.0.2903.146");
    set(kUser, L"ClientState", L"EBWebView", evergreen_folder.wstring());
    const auto fixed = root_.path() / L"Microsoft.WebView2.FixedVersionRuntime.120.0.2210.91.x64";
    install_runtime(fixed, "120.0.2210.91");

    // Beside the program.
    RuntimePlaces p = places();
    install_runtime(std::filesystem::path(p.program_folder) / L"WebView2Runtime", "119.0.2151.97");
    RuntimeLookup lookup = find_webview2_runtime(p);
    ASSERT_TRUE(lookup.runtime) << lookup.why;
    EXPECT_TRUE(lookup.runtime->fixed);
    EXPECT_EQ(lookup.runtime->version, "119.0.2151.97");

    // Named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, before the one beside the program.
    p.fixed_folder = fixed.wstring();
    lookup = find_webview2_runtime(p);
    ASSERT_TRUE(lookup.runtime) << lookup.why;
    EXPECT_TRUE(lookup.runtime->fixed);
    EXPECT_EQ(lookup.runtime->dll, dll_in(fixed));
    EXPECT_EQ(lookup.runtime->version, "120.0.2210.91");

    // A named folder that is too old, or holds no runtime, is refused; the Evergreen runtime is
    // not taken in its place.
    install_runtime(fixed, "100.0.1185.39");
    lookup = find_webview2_runtime(p);
    EXPECT_EQ(lookup.fault, RuntimeFault::too_old) << lookup.why;
    p.fixed_folder = (root_.path() / L"empty").wstring();
    lookup = find_webview2_runtime(p);
    EXPECT_FALSE(lookup.runtime);
    EXPECT_EQ(lookup.fault, RuntimeFault::unusable);
    EXPECT_EQ(lookup.why, "the folder WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names, " +
                              narrow(*p.fixed_folder) +
                              ", holds no WebView2 runtime (no "
                              "EBWebView\\x64\\EmbeddedBrowserWebView.dll in it)");
}

TEST(RuntimeVersion, ComparesNumberByNumber) {
    EXPECT_TRUE(version_at_least("101.0.1210.39", "101.0.1210.39"));
    EXPECT_TRUE(version_at_least("101.0.1210.40", "101.0.1210.39"));
    EXPECT_TRUE(version_at_least("131.0.100.1", "101.0.1210.39"));
    EXPECT_TRUE(version_at_least("101.1", "101.0.1210.39"));
    EXPECT_FALSE(version_at_least("101.0.1210.38", "101.0.1210.39"));
    EXPECT_FALSE(version_at_least("99.0.9999.99", "101.0.1210.39"));
    EXPECT_FALSE(version_at_least("101.0.1185", "101.0.1210.39"));
    EXPECT_FALSE(version_at_least("", "101.0.1210.39"));
    EXPECT_FALSE(version_at_least("131.0.2903.146 beta", "101.0.1210.39"));
    EXPECT_FALSE(version_at_least("131..2903", "101.0.1210.39"));
}

}  // namespace
}  // namespace halvorns::windows::testing
