// Normal maps computed on the CPU: height maps to normals, and reduced levels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "images/normal_map.h"

namespace {

std::unique_ptr<Texture> rgbaOf(int w, int h, std::initializer_list<uint8_t> texel) {
    std::unique_ptr<Texture> t(new Texture(w, h, 4, 1));
    for (size_t i = 0; i < t->getSize(); i += 4) std::copy(texel.begin(), texel.end(), t->getData() + i);
    return t;
}

TEST(HeightToNormalMap, FlatMapPointsStraightUpAtAnyScale) {
    const uint8_t heights[12] = {77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77};
    for (float scale : {0.0f, 1.0f, 40.0f}) {
        std::unique_ptr<Texture> t(heightToNormalMap(heights, 4, 3, scale));
        ASSERT_TRUE(t);
        ASSERT_EQ(t->getComponents(), 4);
        for (size_t i = 0; i < t->getSize(); i += 4)
            EXPECT_EQ(0, std::memcmp(t->getData() + i, "\x80\x80\xff\xff", 4)) << scale;
    }
}

TEST(HeightToNormalMap, SlopeWrapsAroundTheRightEdge) {
    // dx = -1 at the first pixel, +1 at the second (its right neighbour is the first).
    const uint8_t heights[2] = {0, 255};
    std::unique_ptr<Texture> t(heightToNormalMap(heights, 2, 1, 1.0f));
    ASSERT_TRUE(t);
    const uint8_t* p = t->getData();
    EXPECT_EQ(std::vector<int>(p, p + 8), (std::vector<int>{128, 217, 217, 255, 128, 38, 217, 255}));
}

TEST(HeightToNormalMap, SlopeAlongRowsGoesIntoRed) {
    // One column, rows 0 and 1: the neighbour above row 0 is row 1.
    const uint8_t heights[2] = {255, 0};
    std::unique_ptr<Texture> t(heightToNormalMap(heights, 1, 2, 1.0f));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->getData()[0], 217);  // dy = 1
    EXPECT_EQ(t->getData()[4], 38);   // dy = -1 at row 1
    EXPECT_EQ(t->getData()[1], 128);
}

TEST(HeightToNormalHeightMap, KeepsEveryHeightInAlpha) {
    uint8_t heights[256];
    for (int i = 0; i < 256; ++i) heights[i] = uint8_t(i);
    std::unique_ptr<Texture> t(heightToNormalHeightMap(heights, 16, 16, 3.0f));
    ASSERT_TRUE(t);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t->getData()[size_t(i) * 4 + 3], i);
}

TEST(HeightToNormalMap, RefusesWhatCannotBeAMap) {
    const uint8_t h[1] = {0};
    EXPECT_EQ(heightToNormalMap(nullptr, 1, 1, 1.0f), nullptr);
    EXPECT_EQ(heightToNormalMap(h, 0, 1, 1.0f), nullptr);
    EXPECT_EQ(heightToNormalMap(h, 1, 16385, 1.0f), nullptr);
}

struct ReduceCase {
    const char* name;
    uint8_t texel[4];
    uint8_t expected[4];
};

class ReduceNormalMap : public ::testing::TestWithParam<ReduceCase> {};

TEST_P(ReduceNormalMap, RenormalisesTheSumOfFourTexels) {
    const ReduceCase& c = GetParam();
    auto src = rgbaOf(4, 2, {c.texel[0], c.texel[1], c.texel[2], c.texel[3]});
    std::unique_ptr<Texture> out(reduceNormalMap(src.get(), 2, 1));
    ASSERT_TRUE(out);
    for (size_t i = 0; i < out->getSize(); i += 4)
        EXPECT_EQ(std::vector<int>(out->getData() + i, out->getData() + i + 4),
                  std::vector<int>(c.expected, c.expected + 4));
}

INSTANTIATE_TEST_SUITE_P(Table, ReduceNormalMap,
                         ::testing::Values(
                             // The byte 128 decodes to 1/127, so the sum leans a little off +Z;
                             // its length (about 4.03) saturates alpha.
                             ReduceCase{"up", {128, 128, 255, 255}, {128, 128, 254, 255}},
                             // 127 decodes to 0: the sum is the zero vector, replaced by +Z, alpha 0.
                             ReduceCase{"zero_vectors", {127, 127, 127, 255}, {128, 128, 255, 0}},
                             // -X with the same 1/127 lean in y and z: x = -3.9685, y = z = 0.0315,
                             // length 3.96875, so y / L * 127 + 128 = 129.008 and alpha 253.
                             ReduceCase{"minus_x", {1, 128, 128, 0}, {1, 129, 129, 253}}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ReduceNormalMapAlpha, CarriesTheLengthOfTheAveragedNormal) {
    // Two texels +X, two -X with a little +Z: the sum is short, as is alpha.
    std::unique_ptr<Texture> src(new Texture(2, 2, 4, 1));
    const uint8_t texels[16] = {255, 128, 128, 255, 1, 128, 128, 255,
                                255, 128, 128, 255, 1, 128, 128, 255};
    std::memcpy(src->getData(), texels, 16);
    std::unique_ptr<Texture> out(reduceNormalMap(src.get(), 1, 1));
    ASSERT_TRUE(out);
    // Sum: x = (255 + 1 + 255 + 1) / 127 - 4 = 0.0315, y the same, z 4 * 128 / 127 - 4.
    const float x = 512.0f / 127.0f - 4.0f, z = 512.0f / 127.0f - 4.0f;
    const float len = std::sqrt(x * x + x * x + z * z);
    EXPECT_EQ(out->getData()[3], int(len * 63.75f));
    EXPECT_LT(out->getData()[3], 10);
}

TEST(ReduceNormalMapInput, NeedsFourComponents) {
    std::unique_ptr<Texture> rgb(new Texture(2, 2, 3, 1));
    EXPECT_EQ(reduceNormalMap(rgb.get(), 1, 1), nullptr);
    EXPECT_EQ(reduceNormalMap(nullptr, 1, 1), nullptr);
    auto rgba = rgbaOf(2, 2, {128, 128, 255, 255});
    EXPECT_EQ(reduceNormalMap(rgba.get(), 0, 1), nullptr);
}

TEST(ReduceNormalMapInput, OddSourcesStayInsideTheirRows) {
    // 3 x 1 down to 2 x 1: the second destination texel reads the last column.
    auto src = rgbaOf(3, 1, {128, 128, 255, 255});
    std::unique_ptr<Texture> out(reduceNormalMap(src.get(), 2, 1));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->getData()[6], 254);
}

}  // namespace
