// Text and saved blocks as editors leave them: a byte order mark, a '+' before
// a number, blank lines at the end; and the word for a block with no signal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/raw_block.h"

namespace {

std::string Volts(int n, const std::string& prefix = "") {
    std::string text;
    for (int k = 0; k < n; ++k) text += prefix + std::to_string(0.25 * (k % 4)) + "\n";
    return text;
}

TEST(InputText, ByteOrderMarkPlusSignAndTrailingBlankLinesAreAccepted) {
    const std::string plain = Volts(128);
    InputFile expected;
    std::string error;
    ASSERT_TRUE(ParseInputFile(plain, &expected, &error)) << error;
    const std::vector<std::string> variants = {
        "\xEF\xBB\xBF" + plain,  // a byte order mark
        Volts(128, "+"),         // '+' before every value
        plain + "\n\n  \r\n",    // blank lines at the end
        "\xEF\xBB\xBF" + Volts(128, "+") + "\r\n\r\n",
    };
    for (const std::string& text : variants) {
        InputFile file;
        ASSERT_TRUE(ParseInputFile(text, &file, &error)) << error;
        EXPECT_TRUE(file.volts);
        EXPECT_EQ(file.voltValues, expected.voltValues);
    }
    // A sign is still one sign.
    for (const std::string bad : {"+-0.5", "++0.5", "+"}) {
        InputFile file;
        EXPECT_FALSE(ParseInputFile(bad + "\n" + Volts(127), &file, &error)) << bad;
        EXPECT_NE(error.find("line 1: '" + bad + "' is not a number of volts"), std::string::npos)
            << error;
    }
}

TEST(InputText, SavedBlocksMayEndWithBlankLines) {
    RawBlock block;
    block.rateIndex = 0;
    block.countIndex = 0;
    block.channel = 1;
    block.bytes.assign(128, 0x80);
    const std::string two = FormatRawBlock(block) + FormatRawBlock(block);
    for (const std::string tail : {"\n", "\r\n", "\n\n \n"}) {
        InputFile file;
        std::string error;
        ASSERT_TRUE(ParseInputFile(two + tail, &file, &error)) << error;
        EXPECT_EQ(file.blocks.size(), 2u);
    }
    InputFile file;
    std::string error;
    EXPECT_FALSE(ParseInputFile(two + "\nx", &file, &error));  // not blank: still an error
    EXPECT_NE(error.find("block 3"), std::string::npos) << error;
}

TEST(InputText, ASilentBlockIsTold) {
    EXPECT_TRUE(IsSilentBlock(std::vector<unsigned char>(256, 0x00), 0));
    EXPECT_TRUE(IsSilentBlock({0x02, 0x11, 0x02, 0x11, 0x02, 0x11}, 1));
    EXPECT_FALSE(IsSilentBlock({0x02, 0x11, 0x02, 0x12}, 1));
    EXPECT_FALSE(IsSilentBlock({0x80, 0x80, 0x81}, 0));
    EXPECT_TRUE(IsSilentVolts(std::vector<double>(128, 0.0)));
    EXPECT_TRUE(IsSilentVolts(std::vector<double>(128, -0.3)));
    EXPECT_FALSE(IsSilentVolts({0.0, 0.0, 1e-9}));
}

}  // namespace
