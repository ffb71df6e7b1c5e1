// The Windows platform layer against the real system (Wine in CI): folders from the user's
// variables, canonical paths, state-file replacement, the download mark, and the Run key.
#include <windows.h>
// (needs windows.h first)
#include <aclapi.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <filesystem>
#include <fstream>

#include "common/utf8_path.h"
#include "platform/autostart.h"
#include "platform/dirs.h"
#include "platform/env.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/new_file.h"
#include "platform/private_folder.h"
#include "platform/program_paths.h"
#include "platform/regular_file.h"
#include "platform/self_update.h"
#include "platform/windows/win.h"

namespace halvorns::platform {
namespace {

namespace fs = std::filesystem;

// Wine's ntdll.dll exports wine_get_version and the one of Windows does not. Every process has
// ntdll.dll loaded, so the module handle is there without loading anything.
bool under_wine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// A variable set for one test and put back afterwards.
class ScopedEnv {
  public:
    // The old value is read in the initialiser list, before the body overwrites it. A null `value`
    // removes the variable for the length of the scope.
    ScopedEnv(const wchar_t* name, const wchar_t* value) : name_(name), old_(win::env_wide(name)) {
        ::SetEnvironmentVariableW(name, value);
    }
    // A variable that was absent before is removed again rather than left empty. Two scopes on one
    // name unwind correctly, because the later one is destroyed first and puts back what the
    // earlier one had set.
    ~ScopedEnv() { ::SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

  private:
    // The pointer is kept, not the text, so the name has to outlive the scope; the tests pass
    // literals.
    const wchar_t* name_;
    std::optional<std::wstring> old_;
};

// A fresh folder under the system temporary folder, removed afterwards.
class TempFolder {
  public:
    // The process id keeps test programs running side by side apart, and the counter separates
    // folders made within one tick of the clock.
    TempFolder() {
        path_ = temp_folder() /
                (L"halvorns-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(counter_++));
        // An older run may have had the same process id and tick count; whatever it left behind
        // would spoil the tests that count the entries.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder() {
        // The error code overload keeps a failed removal, such as one of a file still open, from
        // throwing out of the destructor, which would end the test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    // Shared by all folders of the process and raised without a lock, so folders are to be made
    // from one thread at a time.
    static inline int counter_ = 0;
    fs::path path_;
};

// An unreadable file becomes a marker text, so a comparison fails with a readable message instead
// of using a result that holds no value.
std::string read_all(const fs::path& p) {
    return read_file(p).value_or("<unreadable>");
}

TEST(WindowsFolders, ComeFromTheUsersVariables) {
    ScopedEnv local(L"LOCALAPPDATA", L"C:\\Users\\tester\\AppData\\Local");
    ScopedEnv roaming(L"APPDATA", L"C:\\Users\\tester\\AppData\\Roaming");
    ScopedEnv profile(L"USERPROFILE", L"C:\\Users\\tester");
    EXPECT_EQ(log_folder()->native(), L"C:\\Users\\tester\\AppData\\Local\\Halvorns\\Logs");
    EXPECT_EQ(app_data_folder("com.halvorns.desktop")->native(),
              L"C:\\Users\\tester\\AppData\\Roaming\\com.halvorns.desktop");
    EXPECT_EQ(home_folder()->native(), L"C:\\Users\\tester");
    // The forward slash of ".local/bin" stays as written between backslashes.
    EXPECT_EQ(*user_program_folder(), "C:\\Users\\tester\\.local/bin");
    // executable_file_name adds ".exe" and join_path adds the one backslash, leaving the slash
    // inside the folder's text alone.
    EXPECT_EQ(join_path(*user_program_folder(), executable_file_name("claude")),
              "C:\\Users\\tester\\.local/bin\\claude.exe");
    // Compared as strings, not as paths, so the mix of separators is part of what is expected.
    EXPECT_EQ(
        ollama_default_locations(),
        std::vector<std::string>{"C:\\Users\\tester\\AppData\\Local\\Programs/Ollama/ollama.exe"});
    EXPECT_EQ(path_list_separator(), ';');
}

TEST(WindowsFolders, LogIsOffWithoutLocalAppDataAndRelativeValuesAreIgnored) {
    {
        // The inner block ends this scope before the next one starts, so the relative value below
        // is tried on its own.
        ScopedEnv unset(L"LOCALAPPDATA", nullptr);
        EXPECT_FALSE(log_folder());
        EXPECT_TRUE(ollama_default_locations().empty());
    }
    // A relative value is treated like a missing one: a folder built on it would move with the
    // current folder.
    ScopedEnv relative(L"LOCALAPPDATA", L"relative\\folder");
    EXPECT_FALSE(log_folder());
}

TEST(WindowsFolders, PathEntriesSplitBySemicolonAndRelativeOnesStandForTheCurrentFolder) {
    // Full entries as written, spaces kept; an empty, "." or relative entry is a search of the
    // current folder, as the system's own search would make it.
    const std::string here = path_to_utf8(fs::current_path());
    // Seven entries come out of this: the empty one between the two semicolons, the "." and the
    // empty one after the last semicolon each give the current folder, and "bin" is joined to it.
    // The order is kept and repeats are not dropped.
    ScopedEnv path(L"PATH", L"C:\\a;;C:\\b ;.;bin;C:\\caf\u00e9;");
    EXPECT_EQ(path_entries(), (std::vector<std::string>{"C:\\a", here, "C:\\b ", here,
                                                        here + "\\bin", "C:\\caf\xc3\xa9", here}));
}

TEST(WindowsEnvironment, VariablesCrossAsUtf8AndComputerNameIsTheVariable) {
    // Both characters lie outside ASCII: U+00E9 becomes the two bytes c3 a9 and U+2713 the three
    // bytes e2 9c 93.
    ScopedEnv value(L"HALVORNS_TEST_VALUE", L"caf\u00e9 \u2713");
    EXPECT_EQ(env_get("HALVORNS_TEST_VALUE"), "caf\xc3\xa9 \xe2\x9c\x93");
    // Stays false when the variable is missing from the list as well as when its value differs, so
    // one check after the loop covers both.
    bool listed = false;
    for (const auto& [name, v] : env_all()) {
        EXPECT_FALSE(name.empty());
        EXPECT_NE(name[0], '=');  // the per-drive folders are not variables
        if (name == "HALVORNS_TEST_VALUE") listed = v == "caf\xc3\xa9 \xe2\x9c\x93";
    }
    EXPECT_TRUE(listed);
    ScopedEnv computer(L"COMPUTERNAME", L"DESK-42");
    EXPECT_EQ(computer_name(), "DESK-42");
    // A second scope on the same name: with the variable gone the answer is an empty name, not a
    // failure.
    ScopedEnv unset(L"COMPUTERNAME", nullptr);
    EXPECT_EQ(computer_name(), "");
}

TEST(WindowsFiles, CanonicalPathIsTheExtendedLengthFormOfTheOpenFolder) {
    TempFolder temp;
    const fs::path folder = temp.path() / L"Work Folder \u00e9";
    fs::create_directories(folder / L"inner");
    // The path goes down into "inner" and back up, so the answer must have the ".." resolved and
    // end in the work folder itself.
    auto canonical = canonical_path(folder / L"inner" / L"..");
    ASSERT_TRUE(canonical);
    const std::wstring text = canonical->native();
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(text.rfind(L"\\\\?\\", 0), 0u) << win::narrow(text);
    EXPECT_TRUE(text.ends_with(L"\\Work Folder \u00e9")) << win::narrow(text);
    // A canonical path given back in comes out unchanged, so callers may pass one through again.
    EXPECT_EQ(canonical_path(fs::path(text))->native(), text);
    EXPECT_FALSE(canonical_path(folder / L"missing"));
    // An empty path is a failure and does not stand for the current folder.
    EXPECT_FALSE(canonical_path(fs::path()));
}

TEST(WindowsFiles, CanonicalPathsOfOneFolderCompareEqualInEveryForm) {
    TempFolder temp;
    const fs::path folder = temp.path() / L"Repo \u00c9t\u00e9";
    fs::create_directories(folder / L"Inner");
    const fs::path canonical = *canonical_path(folder);
    const std::wstring text = canonical.native();
    // Drops the four characters of the "\\?\" prefix, leaving the path from the drive letter on.
    const std::wstring plain = text.substr(4);
    // The upper-case form is made from the plain path and the lower-case one from the prefixed
    // path, so comparing the two varies prefix and case at once.
    std::wstring upper = plain, lower = text;
    for (wchar_t& c : upper) c = static_cast<wchar_t>(::towupper(c));
    for (wchar_t& c : lower) c = static_cast<wchar_t>(::towlower(c));
    // Taken back in every form, and always answered in the one the handle gives.
    for (const std::wstring& form : {text, plain, upper, lower, plain + L"\\", plain + L"\\."}) {
        EXPECT_TRUE(same_canonical_path(fs::path(form), canonical)) << win::narrow(form);
        auto again = canonical_path(fs::path(form));
        ASSERT_TRUE(again) << win::narrow(form) << ": " << again.error();
        EXPECT_EQ(again->native(), text) << win::narrow(form);
    }
    // Containment has a direction: the inner folder is within the outer one, and the next line
    // checks that the reverse does not hold.
    EXPECT_TRUE(canonical_path_within(fs::path(upper + L"\\INNER"), canonical));
    EXPECT_FALSE(canonical_path_within(canonical, fs::path(upper + L"\\INNER")));
    // One form lacks the prefix and the other has it, and their case differs too; equal keys mean
    // that neither counts.
    EXPECT_EQ(canonical_path_key(fs::path(upper)), canonical_path_key(fs::path(lower)));
    // The extra "x" names a neighbour whose text begins with the whole folder path. A bare
    // comparison of beginnings would take it, and the files in it, for part of the folder, so a
    // match has to end at a separator.
    EXPECT_FALSE(same_canonical_path(fs::path(text + L"x"), canonical));
    EXPECT_FALSE(canonical_path_within(fs::path(text + L"x\\inner"), canonical));
    // The network forms: "\\?\UNC\server\share" is "\\server\share".
    EXPECT_TRUE(same_canonical_path(L"\\\\?\\UNC\\Srv\\Share\\x", L"\\\\SRV\\share\\X"));
    // A server called "Srv" and a folder "Srv" on a drive stay different, although the rest of
    // both paths is the same.
    EXPECT_FALSE(same_canonical_path(L"\\\\?\\UNC\\Srv\\Share\\x", L"\\\\?\\C:\\Srv\\Share\\x"));
    EXPECT_FALSE(canonical_path(folder / L"missing"));
}

TEST(WindowsFiles, PlainPathOnlyWhereItNamesTheSameFile) {
    // With "C:\" in front the plain form would have 3 + 250 = 253 characters, which is long enough
    // for the prefix to be kept.
    const std::wstring long_name(250, L'a');
    struct Case {
        std::wstring path;
        std::wstring plain;  // empty: unchanged
    };
    // Without the prefix Windows drops a dot or space at the end of a name and reads names such as
    // "con" or "Lpt1.txt" as devices, so those paths keep it. "com10" loses it, since device
    // numbers have a single digit. Network paths and paths that are already plain come back as
    // they are.
    const Case cases[] = {
        {L"\\\\?\\C:\\Users\\me\\repo", L"C:\\Users\\me\\repo"},
        {L"\\\\?\\C:\\", L"C:\\"},
        {L"\\\\?\\C:\\Users\\me\\repo.", L""},
        {L"\\\\?\\C:\\Users\\me \\repo", L""},
        {L"\\\\?\\C:\\Users\\con\\repo", L""},
        {L"\\\\?\\C:\\Users\\Lpt1.txt", L""},
        {L"\\\\?\\C:\\Users\\com10", L"C:\\Users\\com10"},
        {L"\\\\?\\C:\\" + long_name, L""},
        {L"\\\\?\\UNC\\server\\share\\x", L""},
        {L"C:\\Users\\me", L""},
    };
    for (const Case& c : cases) {
        // An empty `plain` stands for the input itself, so those rows check that nothing was
        // changed.
        EXPECT_EQ(plain_path(fs::path(c.path)).native(), c.plain.empty() ? c.path : c.plain)
            << win::narrow(c.path);
    }
}

TEST(WindowsFiles, StateFileIsReplacedWholeAndNoSiblingIsLeft) {
    TempFolder temp;
    const fs::path file = temp.path() / L"remote-access.json";
    ASSERT_TRUE(write_file_atomic(file, "{\"old\":true}"));
    // The second write meets an existing file, the case where a replacement rather than a first
    // creation is needed.
    ASSERT_TRUE(write_file_atomic(file, "{\"new\":true}"));
    EXPECT_EQ(read_all(file), "{\"new\":true}");
    EXPECT_FALSE(fs::exists(temp.path() / L"remote-access.json.tmp"));
    std::size_t entries = 0;
    // Counting the entries also catches a leftover under some name other than the ".tmp" checked
    // above.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(temp.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(WindowsFiles, FailedReplaceLeavesTheTargetAndNoSibling) {
    TempFolder temp;
    const fs::path target = temp.path() / L"state";
    // A folder with something in it stands where the file should go, so the replacement has to
    // fail after the new bytes were ready to be put in place.
    fs::create_directories(target / L"kept");
    auto replaced = write_file_atomic(target, "bytes");
    EXPECT_FALSE(replaced);
    EXPECT_FALSE(replaced.error().empty());
    EXPECT_TRUE(fs::is_directory(target / L"kept"));
    EXPECT_FALSE(fs::exists(temp.path() / L"state.tmp"));
}

TEST(WindowsErrors, TheSystemCodeTravelsWithTheText) {
    TempFolder temp;
    const fs::path missing = temp.path() / L"missing";
    // No folder to write in: the system's code and its text, as the layer answers them.
    auto written = write_file_atomic(missing / L"state.json", "bytes");
    ASSERT_FALSE(written);
    // Compares number and category together; the same number in the generic category would mean an
    // errno value and not match.
    EXPECT_EQ(written.error_code(), std::error_code(ERROR_PATH_NOT_FOUND, std::system_category()));
    EXPECT_EQ(written.error(), win::error_text(ERROR_PATH_NOT_FOUND));
    // The last failure of this thread, read through the shared interface.
    EXPECT_EQ(::GetFileAttributesW((missing / L"file").c_str()), INVALID_FILE_ATTRIBUTES);
    // Has to follow the failing call closely: the thread's last error lasts only until another
    // system call sets it.
    const Error last = platform::last_error();
    EXPECT_EQ(last.code.category(), std::system_category());
    // Both the file and the folder it would lie in are missing, so either of the two codes is a
    // fitting answer.
    EXPECT_TRUE(last.code.value() == ERROR_PATH_NOT_FOUND ||
                last.code.value() == ERROR_FILE_NOT_FOUND)
        << last.code.value();
    // A C runtime failure keeps its errno.
    const Error from_errno = errno_error(ENOENT);
    // Comparing with std::errc goes by the meaning of the code, so the check does not depend on
    // which category carries it.
    EXPECT_EQ(from_errno.code, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(from_errno.text.empty());
}

TEST(WindowsFiles, NewPrivateFileRefusesAnExistingName) {
    TempFolder temp;
    const fs::path file = temp.path() / L"claude-accounts.json";
    ASSERT_TRUE(write_new_private_file(file, "first"));
    // The refusal has to leave the bytes alone too, which the read after it shows: still "first",
    // neither emptied nor overwritten.
    auto again = write_new_private_file(file, "second");
    EXPECT_FALSE(again);
    EXPECT_EQ(read_all(file), "first");
    // This user may still remove it.
    EXPECT_TRUE(::DeleteFileW(file.c_str())) << win::error_text(::GetLastError());
}

TEST(WindowsFiles, PrivateEmptyFolderIsMadeEmptiedAndOpenToThisUserAlone) {
    TempFolder tmp;
    const fs::path folder = tmp.path() / L"state" / L"git-hooks";
    // Neither "state" nor "git-hooks" exists yet, so the call has to make the parent folder as
    // well.
    ASSERT_TRUE(keep_private_empty_folder(folder));
    ASSERT_TRUE(fs::is_directory(folder));

    // Whatever is put inside goes, an empty folder included; one level only.
    std::ofstream(folder / L"post-checkout") << "#!/bin/sh\n";
    fs::create_directories(folder / L"empty");
    auto kept = keep_private_empty_folder(folder);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_TRUE(fs::is_empty(folder));
    // A folder with a file in it is not emptied. The call reports failure instead of deleting
    // deeper, and the test clears the folder itself before going on.
    fs::create_directories(folder / L"full");
    std::ofstream(folder / L"full" / L"x") << "x";
    EXPECT_FALSE(keep_private_empty_folder(folder));
    fs::remove_all(folder / L"full");

    // A file in its place is refused.
    const fs::path file = tmp.path() / L"file";
    std::ofstream(file) << "x";
    EXPECT_FALSE(keep_private_empty_folder(file));

    // Its access list: one entry, this user's, not inherited from the folders above.
    PACL dacl = nullptr;
    // The system allocates this block and `dacl` points into it, so only the descriptor is freed,
    // and not before the last use of the list.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    // A null list would mean that everyone has full access, the opposite of what is wanted, and
    // the query succeeds in that case too.
    ASSERT_NE(dacl, nullptr);
    // Wine keeps a folder's access as its Unix mode, which an access list set on a folder does
    // not change, and shows a list made from that mode: only Windows itself can show this one.
    if (!under_wine()) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
        // The protected flag keeps entries of the parent folders from being inherited; with it,
        // the single entry counted next is the whole list.
        EXPECT_TRUE(control & SE_DACL_PROTECTED);
        EXPECT_EQ(dacl->AceCount, 1);
    }
    ::LocalFree(descriptor);
}

TEST(WindowsFiles, RegularFileHeadReadsFilesOnlyWithinTheLimits) {
    TempFolder temp;
    const fs::path file = temp.path() / L"picture.gif";
    ASSERT_TRUE(write_file_atomic(file, "GIF89a-and-more"));
    // The file has 15 bytes: within the limit of 100, so its first 6 are returned. With the limit
    // of 5 on the next line the same file gives nothing, not a shortened head.
    EXPECT_EQ(read_regular_file_head(file, 100, 6), "GIF89a");
    EXPECT_FALSE(read_regular_file_head(file, 5, 6));  // larger than allowed
    EXPECT_FALSE(read_regular_file_head(temp.path(), 100, 6));
    EXPECT_FALSE(read_regular_file_head(temp.path() / L"missing", 100, 6));
    EXPECT_TRUE(is_regular_file_or_link_to_one(file));
    EXPECT_FALSE(is_regular_file_or_link_to_one(temp.path()));
}

// Wine keeps no alternate data streams of its own: the stream name reaches the Unix file
// system as part of a file name. The text written and read back is what Windows would store.
TEST(WindowsFiles, DownloadMarkIsTheZoneIdentifierStream) {
    TempFolder temp;
    const fs::path file = temp.path() / L"notes.txt";
    ASSERT_TRUE(write_file_atomic(file, "notes"));
    ASSERT_TRUE(mark_downloaded_file(file, "https://files.example.com/"));
    // The stream is named by adding ":Zone.Identifier" to the file's own path text; joining with
    // "/" would name an entry inside a folder.
    EXPECT_EQ(read_all(fs::path(file.native() + L":Zone.Identifier")),
              "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://files.example.com/\r\n");
    EXPECT_EQ(downloaded_file_mark(file), "https://files.example.com/");
    EXPECT_EQ(read_all(file), "notes");

    // Replacing an existing stream; an opaque origin still says "from the internet".
    ASSERT_TRUE(mark_downloaded_file(file, ""));
    // The second text is shorter than the first, so the exact comparison also shows that no
    // HostUrl line is left over from it.
    EXPECT_EQ(read_all(fs::path(file.native() + L":Zone.Identifier")),
              "[ZoneTransfer]\r\nZoneId=3\r\n");
    EXPECT_EQ(downloaded_file_mark(file), "");
}

TEST(WindowsAutostart, RunKeyValueHoldsTheQuotedProgramPath) {
    // The test writes to the real Run key of the user, so the process id in the name keeps it off
    // other entries and off test programs running at the same time.
    const std::string name = "HalvornsTest" + std::to_string(::GetCurrentProcessId());
    const std::wstring wide_name = *win::widen(name);
    auto read_value = [&]() -> std::optional<std::wstring> {
        wchar_t data[2048];
        // The size is in bytes, not characters, as the registry call expects.
        DWORD size = sizeof data;
        DWORD type = 0;
        // Accepting any type lets a value of the wrong type reach the check below instead of
        // looking like a missing one. Any failure of the call counts as no value. For strings
        // RegGetValueW makes sure of the closing null, so the buffer can be read as text.
        if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                           wide_name.c_str(), RRF_RT_ANY, &type, data, &size) != ERROR_SUCCESS)
            return std::nullopt;
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        return std::wstring(data);
    };
    ASSERT_TRUE(set_open_at_login("com.halvorns.desktop", name, true));
    // The quotes keep a program path with spaces in one piece when Windows runs the value as a
    // command line.
    EXPECT_EQ(read_value(), L"\"" + current_executable()->native() + L"\"");
    ASSERT_TRUE(set_open_at_login("com.halvorns.desktop", name, false));
    EXPECT_FALSE(read_value());
    // Turning it off twice succeeds, so callers need not ask first whether the entry exists.
    EXPECT_TRUE(set_open_at_login("com.halvorns.desktop", name, false));  // already off
}

TEST(WindowsSelfUpdate, ReplacesTheFileWholeAndLeavesNoSibling) {
    TempFolder temp;
    const fs::path program = temp.path() / L"halvorns.exe";
    ASSERT_TRUE(write_file_atomic(program, "old program"));
    ASSERT_TRUE(replace_program_file(program, "new program"));
    EXPECT_EQ(read_all(program), "new program");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(temp.path())) ++entries;
    EXPECT_EQ(entries, 1u);
    // Only an existing file is replaced: a missing program is an error rather than a new file, and
    // so is a folder.
    EXPECT_FALSE(replace_program_file(temp.path() / L"missing.exe", "x"));
    EXPECT_FALSE(replace_program_file(temp.path(), "x"));
}

TEST(WindowsSelfUpdate, CurrentProgramIsThisTestProgram) {
    auto program = current_program_file();
    ASSERT_TRUE(program);
    // The comparison is exact about case, so the name has to end in a lower-case ".exe".
    EXPECT_TRUE(program->native().ends_with(L".exe")) << win::narrow(program->native());
    EXPECT_TRUE(fs::exists(*program));
}

}  // namespace
}  // namespace halvorns::platform
