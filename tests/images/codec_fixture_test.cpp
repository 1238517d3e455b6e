// Every DDS, JPEG and PNG fixture loaded through loadTexture (and the DDS
// files through loadCubeFaces) and compared with the outcome these loaders
// chose among those its expected.json accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codec_builders.h"
#include "images/dds_loader.h"
#include "images/texture_loader.h"
#include "json_lite.h"
#include "vfs/data_buffer.h"

namespace {

namespace fs = std::filesystem;
using jsonlite::Value;

// Where the rules leave a choice (or read a file plainly wrong), the outcome
// these loaders give; elsewhere the first outcome applies.
const char* const kChosen[] = {
    // DDS: byte-packed rows when the pitch says so, masks honoured, every
    // level flipped, the level count cut to what the file holds.
    "pitch-rows", "masks-16bit-rgba-pitch", "honour-masks", "all-levels-flipped", "clamp-levels",
    "luminance-1-component",
    // PNG: libpng expands, packs and scales to 8-bit samples; grey+alpha as RGBA.
    "libpng-expanded", "libpng-strip16", "libpng-packing", "grey-as-rgba",
    // JPEG: a cut file ends in a supplied end-of-image marker.
    "fake-eoi"};

const Value* chosenOutcome(const Value& outcomes) {
    for (const char* name : kChosen)
        for (const Value& o : outcomes.items)
            if (o["name"].s == name) return &o;
    return outcomes.items.empty() ? nullptr : &outcomes.items.front();
}

std::string root() {
    // Test discovery runs without the test environment.
    const char* env = std::getenv("PELAGIC_FIXTURES");
    return env ? env : PELAGIC_SOURCE_FIXTURES;
}

std::vector<std::string> fixtureFiles(std::initializer_list<const char*> kinds = {"dds", "jpeg",
                                                                                  "png"}) {
    std::vector<std::string> out;
    const std::string suffix = ".expected.json";
    for (const char* kind : kinds) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fs::path(root()) / "images" / kind, ec)) {
            const std::string name = e.path().string();
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(name.substr(0, name.size() - suffix.size()));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

uint32_t fileU32(const Bytes& file, size_t offset) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && offset + i < file.size(); ++i)
        v |= uint32_t(file[offset + i]) << (8 * i);
    return v;
}

// Compares one texture (or its absence) with an outcome object.
void expectOutcome(const Texture* t, const Value& outcome, const fs::path& dir, const Bytes& file) {
    SCOPED_TRACE("outcome " + outcome["name"].s);
    if (outcome["result"].s == "refuse" || (outcome.has("present") && !outcome["present"].b)) {
        EXPECT_EQ(t, nullptr);
        return;
    }
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getWidth(), outcome["width"].asInt());
    EXPECT_EQ(t->getHeight(), outcome["height"].asInt());
    EXPECT_EQ(t->getComponents(), outcome["components"].asInt());
    EXPECT_EQ(t->isCompressed(), outcome["compressed"].b);
    if (outcome.has("gl_format")) {
        EXPECT_EQ(t->getFormat(), int(std::strtol(outcome["gl_format"].s.c_str(), nullptr, 16)));
    }
    if (outcome.has("levels") && outcome["levels"].items.size() > 0 && !outcome.has("face")) {
        // A DDS mipmap count of 0 stays 0 (GL derives the chain).
        const int expected = fileU32(file, 28) == 0 ? 0 : int(outcome["levels"].items.size());
        EXPECT_EQ(t->getLevels(), expected);
    }
    Bytes expected, mask;
    ASSERT_TRUE(readWholeFile((dir / outcome["raw"].s).string(), expected));
    if (outcome.has("dont_care_mask")) {
        ASSERT_TRUE(readWholeFile((dir / outcome["dont_care_mask"].s).string(), mask));
    }
    mask.resize(expected.size(), 0);
    ASSERT_EQ(t->getSize(), expected.size());
    const int tolerance = outcome["tolerance"].asInt();
    size_t bad = 0, first = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (mask[i] || std::abs(int(t->getData()[i]) - int(expected[i])) <= tolerance) continue;
        if (bad++ == 0) first = i;
    }
    EXPECT_EQ(bad, 0u) << "first difference at byte " << first << ": got " << int(t->getData()[first])
                       << ", expected " << int(expected[first]);
}

bool loadDoc(const std::string& image, Value& doc) {
    Bytes text;
    if (!readWholeFile(image + ".expected.json", text)) return false;
    const std::string s(text.begin(), text.end());
    return jsonlite::Parser(s).parse(doc);
}

class CodecFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(CodecFixture, MatchesChosenOutcome) {
    const fs::path image = GetParam();
    Value doc;
    ASSERT_TRUE(loadDoc(image.string(), doc)) << image;
    const Value* outcome = chosenOutcome(doc["outcomes"]);
    ASSERT_NE(outcome, nullptr);
    Bytes file;
    ASSERT_TRUE(readWholeFile(image.string(), file));
    ::testing::internal::CaptureStderr();
    std::unique_ptr<Texture> t(loadTexture(image.c_str()));
    ::testing::internal::GetCapturedStderr();
    // The outcomes were written when DX10 files were refused; these files now
    // load, and their blocks are checked against their legacy twins in
    // dds_test.cpp. Arrays of more than one image stay refused.
    if (doc["header"]["fourcc"].s == "DX10") {
        if (fileU32(file, 140) > 1) {
            EXPECT_EQ(t, nullptr);
            return;
        }
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getWidth(), doc["header"]["width"].asInt());
        EXPECT_EQ(t->getHeight(), doc["header"]["height"].asInt());
        return;
    }
    expectOutcome(t.get(), *outcome, image.parent_path(), file);
}

class DdsCubeFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(DdsCubeFixture, CubeFacesMatch) {
    const fs::path image = GetParam();
    Value doc;
    ASSERT_TRUE(loadDoc(image.string(), doc));
    const Value& cube = doc["cube_faces"];
    Bytes file;
    ASSERT_TRUE(readWholeFile(image.string(), file));
    void* copy = std::malloc(file.size());
    std::memcpy(copy, file.data(), file.size());
    DataBuffer buffer(copy, int(file.size()));
    Texture* faces[6];
    DdsLoader loader;
    const bool ok = loader.loadCubeFaces(&buffer, faces);
    std::unique_ptr<Texture> owned[6];
    for (int i = 0; i < 6; ++i) owned[i].reset(faces[i]);
    ASSERT_EQ(ok, cube["result"].s == "accept");
    if (!ok) return;
    ASSERT_EQ(cube["faces"].items.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("face " + std::to_string(i));
        const Value& face = cube["faces"].items[size_t(i)];
        // A face lists its outcome directly, or its acceptable outcomes.
        const Value* outcome = face.has("outcomes") ? chosenOutcome(face["outcomes"]) : &face;
        expectOutcome(owned[i].get(), *outcome, image.parent_path(), file);
    }
}

std::string testName(const ::testing::TestParamInfo<std::string>& p) {
    std::string n = fs::path(p.param).parent_path().filename().string() + "_" +
                    fs::path(p.param).filename().string();
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Images, CodecFixture, ::testing::ValuesIn(fixtureFiles()), testName);
INSTANTIATE_TEST_SUITE_P(Images, DdsCubeFixture, ::testing::ValuesIn(fixtureFiles({"dds"})), testName);

// Guards against a run that finds no fixtures and so checks nothing.
TEST(CodecFixtures, Present) { EXPECT_EQ(fixtureFiles().size(), 33u + 16u + 34u); }

}  // namespace
