/*
 * Checks the text and byte helpers with fixed inputs: Base64 in both alphabets, SHA-256, model
 * ids, UTF-8 cutting, decoding and trimming, and the recognition of Windows network paths. Each
 * test stands alone and shares no state with the others. Most inputs sit on a boundary, such as a
 * length limit, a sequence cut short or a look-alike character, and the accepted case usually
 * stands beside the refused one. Bytes outside ASCII are often written as escapes, so the exact
 * sequence under test is visible.
 */
#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/digest.h"
#include "common/model_id.h"
#include "common/paths.h"
#include "common/text.h"

namespace halvorns {
namespace {

TEST(Base64, StandardRoundTripsAndIsStrict) {
    // Lengths 0 to 3 cover each padding form: none, "==" and "=". The last string is given its
    // length because the zero byte inside would otherwise end it.
    for (std::string bytes : {std::string(), std::string("f"), std::string("fo"),
                              std::string("foo"), std::string("\xff\x00\xfe", 3)}) {
        auto back = base64_decode(base64_encode(bytes));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, bytes);
    }
    struct Case {
        const char* text;
        const char* message;
    };
    // Symbols are reported by their byte value, so 45 is "-", which belongs to the URL-safe
    // alphabet only. In "Zh==" the "h" stands for 33, binary 100001; a single byte uses just its
    // top two bits, and the four left over must be zero, as they are in "Zg==".
    for (Case c : {Case{"Zm9", "Invalid padding"}, Case{"Zm9v=", "Invalid padding"},
                   Case{"Zg=", "Invalid padding"}, Case{"Z", "Invalid input length: 1"},
                   Case{"Zm-v", "Invalid symbol 45, offset 2."},
                   Case{"Zh==", "Invalid last symbol 104, offset 1."},
                   Case{"Zm=v", "Invalid symbol 61, offset 2."}}) {
        auto r = base64_decode(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.message) << c.text;
    }
}

TEST(Base64, UrlSafeIsUnpaddedOnly) {
    // The 16 bits split into 62, 63 and 60 (four bits plus two zero bits), which gives "-", "_"
    // and "8". A final "9" would be 61 and set one of the two spare bits.
    EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
    EXPECT_EQ(*base64url_decode("-_8"), "\xfb\xff");
    EXPECT_FALSE(base64url_decode("-_8="));
    EXPECT_FALSE(base64url_decode("+/8"));
    EXPECT_FALSE(base64url_decode("-_9"));  // non-zero trailing bits
}

TEST(Digest, Sha256HexMatchesTheKnownValues) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Capitals, digits and the marks . : / _ - are accepted after the first letter, the length limit
// is 64 inclusive, and a letter outside ASCII is refused.
TEST(ModelId, UsableIdsAreShortAndStartWithALowerCaseLetter) {
    EXPECT_TRUE(is_usable_model_id("gpt-5.1"));
    EXPECT_TRUE(is_usable_model_id("ollama:qwen3:8b"));
    EXPECT_TRUE(is_usable_model_id("a/B_c.9:x"));
    EXPECT_TRUE(is_usable_model_id(std::string(64, 'a')));
    EXPECT_FALSE(is_usable_model_id(std::string(65, 'a')));
    EXPECT_FALSE(is_usable_model_id(""));
    EXPECT_FALSE(is_usable_model_id("Gpt"));
    EXPECT_FALSE(is_usable_model_id("9x"));
    EXPECT_FALSE(is_usable_model_id("a b"));
    EXPECT_FALSE(is_usable_model_id("a\xc3\xa9"));
}

TEST(Text, CutsNeverSplitACharacter) {
    // The characters take 1, 2, 3 and 4 bytes, so the only places to cut are after byte 0, 1, 3, 6
    // and 10. A limit of 5 bytes therefore falls back to 3, and a limit beyond the end returns the
    // whole text.
    const std::string s = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a é € 😀
    EXPECT_EQ(char_count(s), 4u);
    EXPECT_EQ(cut_chars(s, 2), "a\xc3\xa9");
    EXPECT_EQ(cut_chars(s, 9), s);
    EXPECT_EQ(cut_bytes(s, 2), "a");
    EXPECT_EQ(cut_bytes(s, 3), "a\xc3\xa9");
    EXPECT_EQ(cut_bytes(s, 5), "a\xc3\xa9");
    EXPECT_EQ(cut_bytes(s, 100), s);
}

TEST(Text, LossyDecodingReplacesEachBadSequence) {
    EXPECT_TRUE(is_valid_utf8("a\xc3\xa9"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
    // The literal is split because "b" is a hex digit: written together, the escape would read on
    // as \xffb.
    EXPECT_EQ(utf8_lossy("a\xff"
                         "b"),
              "a\xef\xbf\xbd"
              "b");
    EXPECT_EQ(utf8_lossy("\xe2\x82"), "\xef\xbf\xbd");  // truncated sequence: one replacement
    EXPECT_EQ(utf8_lossy("\xf0\x9f\x98"), "\xef\xbf\xbd");
}

// Decoding any bytes one character at a time and encoding the characters again gives what the
// lossy decoding gives: one decoder behind both.
TEST(Text, CharactersOneByOneMatchLossyDecoding) {
    // Besides sound text, the list holds stray, truncated, surrogate and overlong bytes, and F4 90
    // 80 80, which would be U+110000, one past the last code point. The text with a zero byte
    // inside needs its length of 10 given.
    const std::string cases[] = {
        "",
        "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
        "a\xff"
        "b",
        "\xe2\x82",
        "\xf0\x9f\x98"
        "x",
        "\xed\xa0\x80",
        "\xc0\xaf\x80\x80",
        "\xf4\x90\x80\x80",
        std::string("nul\0inside", 10),
    };
    for (const std::string& bytes : cases) {
        std::string again;
        // The loop has no step of its own: next_code_point moves `at`, so it must advance on bad
        // bytes too or the loop would never end.
        for (std::size_t at = 0; at < bytes.size();) append_utf8(again, next_code_point(bytes, at));
        EXPECT_EQ(again, utf8_lossy(bytes)) << bytes;
    }
    // Starting at 1 skips the "a"; the euro sign takes three bytes, which leaves `at` at 4, on the
    // "!".
    std::size_t at = 1;
    EXPECT_EQ(next_code_point("a\xe2\x82\xac!", at), U'\u20ac');
    EXPECT_EQ(at, 4u);
}

TEST(Text, SpacesAndControlCharactersAreTheUnicodeOnes) {
    for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', U'\u0085', U'\u00a0', U'\u1680',
                       U'\u2000', U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'})
        EXPECT_TRUE(is_unicode_space(c)) << static_cast<unsigned>(c);
    // The zero-width space, the byte order mark and the soft hyphen are invisible but do not count
    // as white space.
    for (char32_t c : {U'a', U'\u200b', U'\ufeff', U'\u00ad', char32_t{0xFFFD}})
        EXPECT_FALSE(is_unicode_space(c)) << static_cast<unsigned>(c);
    // Control characters are 0 to 1F and 7F to 9F. U+0085 is in this group and among the spaces as
    // well, while U+00A0 is a space only.
    for (char32_t c :
         {char32_t{0}, U'\n', char32_t{0x1F}, char32_t{0x7F}, U'\u0085', char32_t{0x9F}})
        EXPECT_TRUE(is_control_character(c)) << static_cast<unsigned>(c);
    for (char32_t c : {U' ', U'~', U'\u00a0', U'\u2028'})
        EXPECT_FALSE(is_control_character(c)) << static_cast<unsigned>(c);
}

TEST(Text, TrimmingTakesUnicodeWhiteSpaceFromTheRightEnds) {
    const std::string wide = "\u3000\u00a0 \t";  // ideographic space, no-break space, ASCII
    // The space and the line separator inside must survive, since only the ends are trimmed.
    const std::string core = "a \u00e9\u2028b";
    std::string core_wide = core;
    core_wide.append(wide);
    std::string wide_core = wide;
    wide_core.append(core);
    std::string text = wide_core;
    text.append(wide);
    EXPECT_EQ(trim_unicode(text), core);
    EXPECT_EQ(trim_unicode_start(text), core_wide);
    EXPECT_EQ(trim_unicode_end(text), wide_core);
    EXPECT_EQ(trim_unicode(wide), "");
    EXPECT_EQ(trim_unicode_start(wide), "");
    EXPECT_EQ(trim_unicode_end(wide), "");
    // ASCII trimming leaves the wider white space.
    EXPECT_EQ(trim(" \t\u00a0x\u00a0\r\n"), "\u00a0x\u00a0");
    // A byte that is not UTF-8 is not white space, even where its value is one as a code point.
    EXPECT_EQ(trim_unicode("\x85x\xa0"), "\x85x\xa0");
    // C2 is the first byte of the no-break space (C2 A0). Alone it is no character, so only the
    // plain space before it goes.
    EXPECT_EQ(trim_unicode(" \xc2"), "\xc2");
}

// What Windows would send to another machine or a device, told by the text alone; on other
// systems these are plain names and folders.
TEST(Paths, NetworkAndDevicePathsAreToldByTheirText) {
    struct Case {
        const char* path;
        // The answer expected on Windows; elsewhere the loop below expects false for each row.
        bool on_windows;
    };
    const Case cases[] = {
        {"\\\\server\\share\\x.txt", true},
        {"//server/share/x.txt", true},
        {"\\\\server", true},
        {"/\\server\\share", true},
        {"\\/server/share", true},
        {"\\\\?\\UNC\\server\\share\\x.txt", true},
        {"\\\\?\\unc\\server\\share", true},
        {"\\\\.\\pipe\\name", true},
        {"\\\\.\\C:\\x.txt", true},
        {"//./C:/x.txt", true},
        {"//?/C:/x.txt", true},  // only the exact "\\?\" prefix keeps a path literal
        {"\\\\?\\GLOBALROOT\\Device\\Mup\\server\\share", true},
        {"\\\\?\\Volume{0a1b2c3d-0000-0000-0000-000000000000}\\x.txt", true},
        {"\\\\?\\C:", true},  // the volume itself
        {"\\??\\UNC\\server\\share", true},
        {"\\\\?\\C:\\Users\\u\\x.txt", false},  // the canonical form on a drive
        {"\\\\?\\c:\\", false},
        {"C:\\Users\\u\\x.txt", false},
        {"c:/Users/u", false},
        {"\\Users\\u", false},
        {"/home/u/x.txt", false},
        {"x.txt", false},
        {"", false},
    };
#ifdef _WIN32
    constexpr bool kWindows = true;
#else
    constexpr bool kWindows = false;
#endif
    for (const auto& c : cases) {
        EXPECT_EQ(is_network_or_device_path(c.path), kWindows && c.on_windows) << c.path;
    }
}

}  // namespace
}  // namespace halvorns
