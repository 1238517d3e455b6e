// Every BMP and TGA fixture loaded through loadTexture and compared with the
// outcome this loader chose among those its expected.json accepts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "image_builders.h"
#include "images/texture_loader.h"

namespace {

namespace fs = std::filesystem;
using imgtest::Bytes;

// Just enough JSON for the expected files: objects, arrays, strings,
// numbers, booleans and null.
struct Json {
    enum Kind { null, boolean, number, string, array, object } kind = null;
    // These defaults matter to the parser: null leaves a fresh Json untouched, and false sets only
    // kind because b already starts false.
    bool b = false;
    double n = 0;
    std::string s;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    // A missing key yields one shared null value instead of throwing or inserting, so lookups
    // chain on absent data: a missing "outcomes" reads as an empty list, a missing "tolerance" as
    // 0.
    const Json& operator[](const std::string& key) const {
        static const Json none;
        auto it = fields.find(key);
        return it == fields.end() ? none : it->second;
    }
    bool has(const std::string& key) const { return fields.count(key) != 0; }
};

class JsonParser {
public:
    // Keeps a reference to the text, so the string must outlive the parser.
    explicit JsonParser(const std::string& text) : t_(text) {}
    // The end check rejects anything but whitespace after the top-level value.
    bool parse(Json& out) { return value(out) && (ws(), i_ == t_.size()); }

private:
    void ws() {
        while (i_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[i_]))) ++i_;
    }
    // Advances only on a full match, so a failed attempt leaves i_ ready for the next alternative.
    // compare clamps to the text left, so a truncated word such as "tru" simply mismatches.
    bool lit(const char* word) {
        const size_t n = std::strlen(word);
        if (t_.compare(i_, n, word) != 0) return false;
        i_ += n;
        return true;
    }
    bool str(std::string& out) {
        if (t_[i_] != '"') return false;
        for (++i_; i_ < t_.size(); ++i_) {
            char c = t_[i_];
            if (c == '"') {
                ++i_;
                return true;
            }
            // The escaped character is consumed here, so \" doesn't end the string. Escapes other
            // than u, n and t yield the character after the backslash.
            if (c == '\\' && ++i_ < t_.size()) {
                c = t_[i_];
                if (c == 'u') {  // names and notes only: keep a placeholder
                    i_ += 4;
                    c = '?';
                } else if (c == 'n') {
                    c = '\n';
                } else if (c == 't') {
                    c = '\t';
                }
            }
            out += c;
        }
        return false;
    }
    bool value(Json& v) {
        ws();
        if (i_ >= t_.size()) return false;
        const char c = t_[i_];
        if (c == '{') {
            v.kind = Json::object;
            ++i_;
            ws();
            // Reading t_[i_] at the very end is allowed and gives a null character, so text cut
            // off after the brace falls through and fails in str().
            if (t_[i_] == '}') return ++i_, true;
            for (;;) {
                ws();
                std::string key;
                if (!str(key)) return false;
                ws();
                // Parses straight into the map's entry. Map nodes stay put, so the reference
                // remains valid through the recursion.
                if (t_[i_++] != ':' || !value(v.fields[key])) return false;
                ws();
                // A comma must be followed by another key, so a trailing comma fails in str().
                if (t_[i_] == ',') {
                    ++i_;
                    continue;
                }
                return t_[i_++] == '}';
            }
        }
        if (c == '[') {
            v.kind = Json::array;
            ++i_;
            ws();
            if (t_[i_] == ']') return ++i_, true;
            for (;;) {
                // The element is added first and filled in place; nested arrays grow their own
                // items, so this reference isn't invalidated meanwhile.
                v.items.emplace_back();
                if (!value(v.items.back())) return false;
                ws();
                if (t_[i_] == ',') {
                    ++i_;
                    continue;
                }
                return t_[i_++] == ']';
            }
        }
        if (c == '"') return v.kind = Json::string, str(v.s);
        if (lit("true")) return v.kind = Json::boolean, v.b = true, true;
        if (lit("false")) return v.kind = Json::boolean, true;
        if (lit("null")) return true;
        char* end = nullptr;
        v.n = std::strtod(t_.c_str() + i_, &end);
        // strtod leaves end at the start when it finds no number, which also rejects stray
        // characters such as a ']' after a trailing comma.
        if (end == t_.c_str() + i_) return false;
        v.kind = Json::number;
        i_ = size_t(end - t_.c_str());
        return true;
    }

    const std::string& t_;
    size_t i_ = 0;
};

// A file that can't be opened gives an empty result, which callers notice through a failed parse
// or a size mismatch.
Bytes readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Where the rules leave a choice, these are the ones this loader makes
// (see the loaders' comments), earlier names winning; elsewhere the first
// outcome applies.
const char* const kChosen[] = {
    "decode-2bit",
    "clip",
    "palette-by-colours-used",
    "skip-colour-map-widened-5bit",
    "rules-widened-5bit",
    "honour-first-entry-index",
    "honour-right-to-left",
};

// Files the rules refuse that this loader reads (other bitmap headers,
// top-down rows, bit fields, 16-bit pixels); bmp_modern_test.cpp checks
// their pictures against siblings the rules do read.
const char* const kReadBeyondRules[] = {
    "g_pal8os2.bmp", "g_pal8topdown.bmp", "g_pal8v4.bmp",    "g_rgb16.bmp",
    "g_rgb32bf.bmp", "q_rgb32h52.bmp",    "q_rgba32abf.bmp",
};

bool readBeyondRules(const fs::path& image) {
    for (const char* name : kReadBeyondRules)
        if (image.filename() == name) return true;
    return false;
}

// Preference order outranks file order: with "honour-right-to-left" listed before "clip", "clip"
// still wins. The result points into doc, so doc must outlive it; null means there are no
// outcomes.
const Json* chosenOutcome(const Json& doc) {
    for (const char* name : kChosen)
        for (const Json& o : doc["outcomes"].items)
            if (o["name"].s == name) return &o;
    return doc["outcomes"].items.empty() ? nullptr : &doc["outcomes"].items.front();
}

struct FixtureFile {
    std::string path;
};
// GoogleTest finds this overload by argument type and prints the file name for the parameter.
void PrintTo(const FixtureFile& f, std::ostream* os) { *os << fs::path(f.path).filename().string(); }

std::vector<FixtureFile> fixtureFiles() {
    std::vector<FixtureFile> out;
    // Test discovery runs without the test environment: fall back to the
    // source tree's fixtures then.
    const char* root = std::getenv("PELAGIC_FIXTURES");
    if (!root) root = PELAGIC_SOURCE_FIXTURES;
    for (const char* kind : {"bmp", "tga"}) {
        const fs::path dir = fs::path(root) / "images" / kind;
        std::error_code ec;
        // With ec, a missing directory gives an empty loop instead of an exception.
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            const std::string name = e.path().filename().string();
            const std::string suffix = ".expected.json";
            // The length test comes first so the subtraction below can't wrap around.
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back({(dir / name.substr(0, name.size() - suffix.size())).string()});
        }
    }
    // Directory order is unspecified; sorting keeps the test order repeatable.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return out;
}

class Fixture : public ::testing::TestWithParam<FixtureFile> {};

TEST_P(Fixture, MatchesChosenOutcome) {
    const fs::path image = GetParam().path;
    const std::string text = [&] {
        Bytes b = readFile(image.string() + ".expected.json");
        return std::string(b.begin(), b.end());
    }();
    Json doc;
    ASSERT_TRUE(JsonParser(text).parse(doc)) << image;
    const Json* outcome = chosenOutcome(doc);
    ASSERT_NE(outcome, nullptr);
    SCOPED_TRACE("outcome " + (*outcome)["name"].s);

    ::testing::internal::CaptureStderr();
    std::unique_ptr<Texture> t(loadTexture(image.c_str()));
    ::testing::internal::GetCapturedStderr();
    if ((*outcome)["result"].s == "refuse") {
        // Works both ways: an ordinary refused file must give null, while one listed in
        // kReadBeyondRules must load. Neither has expected pixels here, hence the return.
        EXPECT_EQ(t == nullptr, !readBeyondRules(image));
        return;
    }
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getWidth(), int((*outcome)["width"].n));
    EXPECT_EQ(t->getHeight(), int((*outcome)["height"].n));
    EXPECT_EQ(t->getComponents(), int((*outcome)["components"].n));
    EXPECT_FALSE(t->isCompressed());

    const fs::path dir = image.parent_path();
    const Bytes expected = readFile(dir / (*outcome)["raw"].s);
    // Without a mask, all zeros means that every byte is compared.
    const Bytes mask = outcome->has("dont_care_mask") ? readFile(dir / (*outcome)["dont_care_mask"].s)
                                                      : Bytes(expected.size(), 0);
    const int tolerance = int((*outcome)["tolerance"].n);
    const Bytes got = imgtest::blockOf(*t);
    // Both sizes must match before the loop, which indexes all three buffers by got's length.
    ASSERT_EQ(got.size(), expected.size());
    ASSERT_EQ(mask.size(), expected.size());
    size_t bad = 0, first = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        // A nonzero mask byte excuses its position. Widening to int keeps the difference signed:
        // with tolerance 1, 200 against 201 passes and 200 against 203 counts as bad.
        if (mask[i] || std::abs(int(got[i]) - int(expected[i])) <= tolerance) continue;
        if (bad++ == 0) first = i;
    }
    // The message is built only on failure, when first is a valid index.
    EXPECT_EQ(bad, 0u) << "first difference at byte " << first << ": got " << int(got[first])
                       << ", expected " << int(expected[first]);
}

INSTANTIATE_TEST_SUITE_P(Images, Fixture, ::testing::ValuesIn(fixtureFiles()), [](const auto& p) {
    std::string n = fs::path(p.param.path).filename().string();
    // Test names may hold only letters, digits and underscores, so "g_rgb16.bmp" becomes
    // "g_rgb16_bmp". They must also be unique, so two fixtures mustn't differ in punctuation
    // alone.
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

// Guards against a run that finds no fixtures and so checks nothing.
TEST(Fixtures, Present) { EXPECT_GT(fixtureFiles().size(), 60u); }

}  // namespace
