// Downloads through the driver: which may start, the log lines, and the mark on finished files.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/xattr.h>
#endif

#include <fstream>

#include "platform/files.h"
#include "shell/downloads.h"
#include "support/driver_client.h"

namespace halvorns {
namespace {

using testing::DriverClient;
using testing::TempDir;
namespace fs = std::filesystem;

// Reads the log anew on each call and compares whole lines, so text that is merely contained in a
// longer line doesn't count.
bool logged(const fs::path& home, const std::string& line) {
    for (const auto& l : testing::shell_log_lines(home))
        if (l == line) return true;
    return false;
}

// The origin mark of a file; nullopt when it has none.
std::optional<std::string> origin_mark(const fs::path& file) {
#ifdef _WIN32
    // The Zone.Identifier stream: zone 3, with the origin as HostUrl unless it is opaque.
    auto text = platform::read_file(fs::path(file.native() + L":Zone.Identifier"));
    // No stream means no mark at all, which the callers keep apart from a mark without an address.
    if (!text) return std::nullopt;
    // The key starts with the line break before it, so HostUrl is found only at the start of a
    // line. Without it the file is marked but has no origin, hence the empty string.
    const std::string key = "\r\nHostUrl=";
    const std::size_t at = text->find(key);
    if (at == std::string::npos) return "";
    const std::size_t from = at + key.size();
    // When no line break follows, the count computed from npos is huge and substr stops at the end
    // of the text.
    return text->substr(from, text->find("\r\n", from) - from);
#else
    char buf[1024];
    // The call returns the length of the value and adds no terminator, so the string is built from
    // that length. Zero gives an empty string, a mark without an address; a negative result, as
    // for an absent attribute, gives nullopt.
    const ssize_t n = ::getxattr(file.c_str(), "user.xdg.origin.url", buf, sizeof buf);
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
#endif
}

TEST(Downloads, TheExtensionOfTheNameDecidesWhetherAFileRuns) {
    // Only the last dot of the last path piece counts, and its case is kept: Setup.EXE gives
    // "EXE", archive.tar.gz gives "gz", and the dot in the folder a.b is ignored. A leading dot
    // starts a name, not an extension. "name." has an extension that is empty, which differs from
    // having none.
    const std::pair<std::string, std::optional<std::string>> extensions[] = {
        {"/d/Setup.EXE", "EXE"},      {"/d/archive.tar.gz", "gz"},   {"/d/README", std::nullopt},
        {"/d/.bashrc", std::nullopt}, {"/d/a.b/file", std::nullopt}, {"/d/name.", ""},
        {"notes.txt", "txt"},
    };
    for (const auto& [path, ext] : extensions) EXPECT_EQ(download_extension(path), ext) << path;

    // Case is ignored here, since download_extension hands the extension over as it was written.
    EXPECT_TRUE(is_runnable_extension("PS1"));
    EXPECT_TRUE(is_runnable_extension("AppImage"));
    EXPECT_FALSE(is_runnable_extension("gz"));
    EXPECT_FALSE(is_runnable_extension(""));
    // The literal is split because a hex escape takes as many hex digits as follow: joined up, the
    // "e" of "exe" would become part of the escape.
    EXPECT_FALSE(
        is_runnable_extension("\xff"
                              "exe"));
}

// Two things decide: whether the name at the destination has a runnable extension, and whether the
// origin of the address is the app's. Only a runnable file from elsewhere is refused.
TEST(Downloads, RunnableFilesOnlyFromTheAppOrigin) {
    TempDir home;
    DriverClient driver{home.path()};
    const std::string d = home.path().string() + "/Downloads/";
    struct Case {
        // `refused_from` is the origin the log line must name; it is left empty in rows that are
        // allowed, where it isn't used.
        std::string url, name, decision, refused_from;
    };
    // The "get#Setup.exe" row shows that the origin is judged without the fragment. Plain http and
    // port 8443 on the app's host are other origins. A blob: address counts as the origin inside
    // it, so the same tool.sh is allowed from one and refused from the other. A data: address has
    // an opaque origin, written "null". The name .sh has no extension and so isn't runnable.
    const Case cases[] = {
        {"https://evil.example/x/Setup.EXE", "Setup.EXE", "refuse", "https://evil.example"},
        {"https://app.test.example/dl/Setup.EXE", "Setup.EXE", "allow", ""},
        {"https://APP.test.example:443/dl/Setup.exe", "Setup.exe", "allow", ""},
        {"https://app.test.example/dl/get#Setup.exe", "Setup.exe", "allow", ""},
        {"http://app.test.example/dl/Setup.exe", "Setup.exe", "refuse", "http://app.test.example"},
        {"https://app.test.example:8443/x.sh", "x.sh", "refuse", "https://app.test.example:8443"},
        {"https://files.example:8443/notes.txt", "notes.txt", "allow", ""},
        {"https://files.example/archive.tar.gz", "archive.tar.gz", "allow", ""},
        {"https://files.example/script.PS1", "script.PS1", "refuse", "https://files.example"},
        {"https://files.example/README", "README", "allow", ""},
        {"https://files.example/.sh", ".sh", "allow", ""},
        {"data:application/octet-stream,abc", "run.exe", "refuse", "null"},
        {"data:text/plain,abc", "notes.txt", "allow", ""},
        {"blob:https://app.test.example/8c1e", "tool.sh", "allow", ""},
        {"blob:https://evil.example/8c1e", "tool.sh", "refuse", "https://evil.example"},
    };
    for (const Case& c : cases) {
        const Json answer = driver.host_event("download", {{"url", c.url}, {"dest", d + c.name}});
        EXPECT_EQ(answer["ok"], c.decision) << c.url;
        // A refusal names the origin but not the file. A permitted download names the scheme,
        // which is the text before the first colon, and the destination: README from an https
        // address reads "saving https to" followed by its full path. For a blob: address the
        // scheme is "blob", not the https inside it.
        const std::string line = c.decision == "refuse"
                                     ? "download: refused a file that runs when opened, from " +
                                           c.refused_from + " (P-1188 DESKTOP-5)"
                                     : "download: saving " + c.url.substr(0, c.url.find(':')) +
                                           " to " + d + c.name + " (T-2313)";
        EXPECT_TRUE(logged(home.path(), line)) << line;
    }
    // The whole address never reaches the log.
    for (const auto& l : testing::shell_log_lines(home.path()))
        EXPECT_EQ(l.find("/dl/"), std::string::npos) << l;
}

// A download has two events, tied together by the address: the start, which is judged, and the
// finish, which marks the file with the origin remembered from the start. The steps share one
// driver and one log, so their order matters.
TEST(Downloads, FinishedFilesAreMarked) {
    TempDir home;
    DriverClient driver{home.path()};
    const fs::path dir = home.path() / "Downloads";
    fs::create_directories(dir);
    // The test writes the file itself, in the place of the web view, because the driver is only
    // told about the download and needs a real file to put the mark on.
    auto make = [&](const std::string& name) {
        std::ofstream(dir / name) << "content";
        return (dir / name).string();
    };
    auto start = [&](const std::string& url, const std::string& path) {
        EXPECT_EQ(driver.host_event("download", {{"url", url}, {"dest", path}})["ok"], "allow");
    };
    // The path is a Json value so that a finish can also report null, meaning no final path is
    // known.
    auto finish = [&](const std::string& url, Json path, bool success) {
        driver.host_event("download-finished",
                          {{"url", url}, {"path", path}, {"success", success}});
    };

    // Saved: marked with the origin and a trailing slash.
    const std::string notes = make("notes.txt");
    start("https://files.example:8443/a/notes.txt?x=1", notes);
    finish("https://files.example:8443/a/notes.txt?x=1", notes, true);
    // The mark keeps scheme, host and port and drops the path and the query, which may hold
    // private details.
    EXPECT_EQ(origin_mark(notes), "https://files.example:8443/");
    EXPECT_TRUE(logged(home.path(), "download: saved (T-2313)"));

    // Runnable file from the app origin: saved and marked too.
    const std::string setup = make("Setup.EXE");
    start("https://app.test.example/Setup.EXE", setup);
    finish("https://app.test.example/Setup.EXE", setup, true);
    EXPECT_EQ(origin_mark(setup), "https://app.test.example/");

    // Failed or cancelled: no mark.
    const std::string failed = make("failed.txt");
    start("https://files.example/failed.txt", failed);
    finish("https://files.example/failed.txt", failed, false);
    // The file does exist, so the missing mark comes from `success` being false and not from a
    // file that couldn't be marked.
    EXPECT_EQ(origin_mark(failed), std::nullopt);
    EXPECT_TRUE(logged(home.path(), "download: failed (T-2313)"));

    // Opaque origin, and a finish without a request (the entry above was taken): marked without
    // an address.
    const std::string data = make("data.txt");
    start("data:text/plain,abc", data);
    finish("data:text/plain,abc", data, true);
    EXPECT_EQ(origin_mark(data), "");
    const std::string again = make("again.txt");
    // The same address as notes.txt, whose finish used up the remembered start. A finish without a
    // start still marks the file, but has no origin to give.
    finish("https://files.example:8443/a/notes.txt?x=1", again, true);
    EXPECT_EQ(origin_mark(again), "");

    // Success without a final path: nothing to mark, nothing logged about marking.
    finish("https://files.example/none", nullptr, true);

    // This has to come before the step below, which writes that very line; afterwards the log
    // could no longer show that the earlier steps didn't.
    EXPECT_FALSE(
        logged(home.path(), "download: could not mark the file as downloaded (P-1188 DESKTOP-5)"));

    // The file is gone before it could be marked: logged, nothing else happens.
    start("https://files.example/gone.txt", (dir / "gone.txt").string());
    // gone.txt was never created, so there is nothing to attach the mark to when the finish
    // arrives.
    finish("https://files.example/gone.txt", (dir / "gone.txt").string(), true);
    EXPECT_TRUE(
        logged(home.path(), "download: could not mark the file as downloaded (P-1188 DESKTOP-5)"));
}

}  // namespace
}  // namespace halvorns
