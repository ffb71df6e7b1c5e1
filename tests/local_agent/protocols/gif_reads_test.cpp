// Pictures from tool results: which Read tool uses are remembered, which results bring a
// picture, and the checks on the file itself.
#include <gtest/gtest.h>

#include "common/base64.h"
#include "local_agent/run_pictures/gif_reads.h"
#include "platform/files.h"
#include "support/driver_client.h"
#include "support/files.h"

namespace halvorns {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The text block comes first, so the tool use is at index 1; tests that alter it rely on that
// position, and the tracker has to look past the first block.
std::string read_use(const std::string& id, const std::string& path) {
    Json line = Json::parse(R"({"type":"assistant","message":{"role":"assistant","content":[]}})");
    line["message"]["content"].push_back(Json{{"type", "text"}, {"text", "let me look"}});
    line["message"]["content"].push_back(
        Json{{"type", "tool_use"}, {"id", id}, {"name", "Read"}, {"input", {{"file_path", path}}}});
    return line.dump();
}

std::string result_line(const std::string& id, Json content) {
    Json line = Json::parse(R"({"type":"user","message":{"role":"user","content":[]}})");
    line["message"]["content"].push_back(
        Json{{"type", "tool_result"}, {"tool_use_id", id}, {"content", std::move(content)}});
    return line.dump();
}

Json image(const char* media_type) {
    // The data is a filler that differs from the files on disk, so a picture with the right bytes
    // can only have come from the file. A null media type leaves the key out.
    Json source = {{"type", "base64"}, {"data", "AAAA"}};
    if (media_type) source["media_type"] = media_type;
    return Json{{"type", "image"}, {"source", source}};
}

Json png_result() {
    return Json::array({image("image/png")});
}

// A full path of a GIF, `size` bytes long in all.
std::string gif_path_of_size(std::size_t size) {
#ifdef _WIN32
    const std::string root = "C:\\";
#else
    const std::string root = "/";
#endif
    // For 4096 on a root of "/", that is 1 + 4091 + 4 bytes. `size` must be at least the root plus
    // 4, or the unsigned subtraction wraps round to a huge length.
    return root + std::string(size - root.size() - 4, 'a') + ".gif";
}

struct GifReads : ::testing::Test {
    TempDir dir;
    GifReadTracker tracker;

    std::string gif(const std::string& name, std::string bytes = "GIF89a\x01\x02\x03 frames") {
        const fs::path p = dir.path() / name;
        testing::write_text(p, bytes);
        return p.string();
    }
    std::vector<Json> feed(const std::string& line) {
        // A new vector for each call, so the result holds only what this one line brought.
        std::vector<Json> pictures;
        tracker.on_line(line, pictures);
        return pictures;
    }
};

TEST_F(GifReads, ANonGifImageForATrackedReadBringsTheWholeFile) {
    // The explicit length of 8 (six signature bytes, a NUL and ff) keeps the string from ending at
    // the NUL. The upper-case extension and the GIF87a signature must be accepted too.
    const std::string path = gif("Anim.GIF", std::string("GIF87a\0\xff", 8));
    EXPECT_TRUE(feed(read_use("tu1", path)).empty());
    ASSERT_EQ(tracker.pending().size(), 1u);

    // One image that is not a GIF is enough, even beside a GIF and a text block, and the result
    // still brings one picture, not one per image.
    auto pictures = feed(result_line("tu1", Json::array({Json{{"type", "text"}, {"text", "x"}},
                                                         image("image/gif"), image("image/png")})));
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].dump(), Json({{"kind", "picture"},
                                        {"toolUseId", "tu1"},
                                        {"path", path},
                                        {"mime", "image/gif"},
                                        {"data", base64_encode(std::string("GIF87a\0\xff", 8))}})
                                      .dump());
    EXPECT_TRUE(tracker.pending().empty());
}

TEST_F(GifReads, ResultsThatBringNoPictureStillEndTheRead) {
    const std::string path = gif("a.gif");
    struct Case {
        const char* why;
        Json content;
    };
    for (const Case& c : std::vector<Case>{
             {"already a gif", Json::array({image("image/gif")})},
             {"text only", Json::array({Json{{"type", "text"}, {"text", "x"}}})},
             {"empty", Json::array()},
             {"not an array", "text"},
         }) {
        feed(read_use("t", path));
        EXPECT_TRUE(feed(result_line("t", c.content)).empty()) << c.why;
        // The read is forgotten although no picture came, which also lets the next case reuse the
        // id "t".
        EXPECT_TRUE(tracker.pending().empty()) << c.why;
    }
    // A missing or odd media type counts as a converted frame.
    for (const char* media : {static_cast<const char*>(nullptr), "image/GIF", "image/webp"}) {
        feed(read_use("t", path));
        // The media type is compared exactly, so "image/GIF" does not count as a GIF and the file
        // is sent.
        EXPECT_EQ(feed(result_line("t", Json::array({image(media)}))).size(), 1u);
    }
}

TEST_F(GifReads, OnlyAbsoluteGifPathsWithAnIdAreRemembered) {
    const std::string ok = gif("x.gif");
    feed(read_use("rel", "pics/x.gif"));
    feed(read_use("png", (dir.path() / "x.png").string()));
    feed(read_use("", ok));
    // Two bytes over the 4096 that are accepted further down, so the path is refused for its
    // length alone.
    feed(read_use("long", gif_path_of_size(4098)));
    // Not a Read, not an assistant message, or a user message that is no tool result.
    Json other = Json::parse(read_use("grep", ok));
    // Index 1 is the tool use; index 0 is the text block that read_use puts before it.
    other["message"]["content"][1]["name"] = "Grep";
    feed(other.dump());
    Json user = Json::parse(read_use("user", ok));
    user["type"] = "user";
    feed(user.dump());
    EXPECT_TRUE(tracker.pending().empty());

    // No file exists at this path, yet the read is remembered: the file is looked at only when the
    // result arrives.
    feed(read_use("fits", gif_path_of_size(4096)));
    // The canonical form of a path counts as full too ("\\\\?\\C:\\..." on Windows).
    feed(read_use("canonical", platform::canonical_path(ok)->string()));
    EXPECT_EQ(tracker.pending().size(), 2u);
}

TEST_F(GifReads, FortyReadsAtMostOldestForgottenFirst) {
    const std::string path = gif("a.gif");
    for (int i = 0; i < 41; ++i) feed(read_use("t" + std::to_string(i), path));
    ASSERT_EQ(tracker.pending().size(), 40u);
    // The 41st read pushes out t0, so the oldest one left is t1.
    EXPECT_EQ(tracker.pending().front().tool_use_id, "t1");
    EXPECT_TRUE(feed(result_line("t0", png_result())).empty());
    EXPECT_EQ(feed(result_line("t40", png_result())).size(), 1u);
    // The result for the forgotten t0 changes nothing and the one for t40 ends its read: 40 - 1 =
    // 39.
    EXPECT_EQ(tracker.pending().size(), 39u);
}

TEST_F(GifReads, TheFileMustBeASmallEnoughRegularGif) {
    // The signature takes 6 bytes, so this file is kMaxGifBytes + 1 long, one too many, and the
    // next is exactly at the limit and must pass.
    const std::string big = gif("big.gif", "GIF89a" + std::string(kMaxGifBytes - 6 + 1, 'x'));
    const std::string biggest = gif("biggest.gif", "GIF89a" + std::string(kMaxGifBytes - 6, 'x'));
    const std::string fake = gif("fake.gif", "PNG...not a gif");
    // Five bytes, shorter than the signature itself, so the check must not read past the end.
    const std::string tiny = gif("tiny.gif", "GIF89");
    const std::string gone = gif("gone.gif");
    fs::remove(gone);
    const std::string folder = (dir.path() / "folder.gif").string();
    fs::create_directory(folder);

    // The name of a good GIF followed by a NUL and more names no file at all.
    const std::string nul = gif("good.gif") + std::string("\0.gif", 5);

    std::vector<std::string> refused = {big, fake, tiny, gone, folder, nul};
#ifndef _WIN32  // std::filesystem under mingw makes no symbolic links
    refused.push_back((dir.path() / "link.gif").string());
    // The target is a good GIF, so the refusal is due to the link itself: it must not be followed.
    fs::create_symlink(gif("target.gif"), refused.back());
#endif
    for (const std::string& path : refused) {
        feed(read_use("t", path));
        EXPECT_TRUE(feed(result_line("t", png_result())).empty()) << path;
    }
    feed(read_use("t", biggest));
    auto pictures = feed(result_line("t", png_result()));
    ASSERT_EQ(pictures.size(), 1u);
    // Base64 turns each started group of 3 bytes into 4 characters, hence the rounding up: 7 bytes
    // give (7 + 2) / 3 * 4 = 12.
    EXPECT_EQ(pictures[0]["data"].get<std::string>().size(), (kMaxGifBytes + 2) / 3 * 4);
}

TEST_F(GifReads, SeveralPicturesOfOneLineComeInOrder) {
    const std::string a = gif("a.gif"), b = gif("b.gif");
    Json uses = Json::parse(read_use("A", a));
    uses["message"]["content"].push_back(
        Json{{"type", "tool_use"}, {"id", "B"}, {"name", "Read"}, {"input", {{"file_path", b}}}});
    feed(uses.dump());
    // The results come in the opposite order to the uses, B before A, so the checks below show
    // that pictures follow the results and not the order of the reads.
    Json results = Json::parse(result_line("B", png_result()));
    results["message"]["content"].push_back(
        Json{{"type", "tool_result"}, {"tool_use_id", "A"}, {"content", png_result()}});
    auto pictures = feed(results.dump());
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0]["toolUseId"], "B");
    EXPECT_EQ(pictures[1]["toolUseId"], "A");
}

TEST_F(GifReads, LinesThatCannotMatterAreNotParsed) {
    // Without the quoted texts the tracker never parses; malformed lines change nothing.
    const std::string path = gif("a.gif");
    feed(read_use("t", path));
    // In turn: the words without quotation marks, JSON that is cut short, the quoted text in a
    // malformed line, and a valid object with nothing to find.
    for (const std::string& line : {std::string("tool_result t"), std::string(R"({"type":"user")"),
                                    std::string(R"("tool_result" [)"), std::string("{}")}) {
        EXPECT_TRUE(feed(line).empty());
    }
    // The read is still waiting, so a proper result after such lines could still bring its
    // picture.
    EXPECT_EQ(tracker.pending().size(), 1u);
}

}  // namespace
}  // namespace halvorns
