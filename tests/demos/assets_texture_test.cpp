// The textures make_textures writes, read back with decoders of the test's
// own (and libjpeg) and checked for the properties the programs rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Rows bottom first (GL order), 3 bytes per pixel.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* at(int x, int y) const {
        return rgb.data() +
               (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    }
};

std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint32_t le16(const std::vector<std::uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }

bool isPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

// Accepts only what the programs' loader reads best: 24-bit, uncompressed,
// bottom-up, 40-byte header, with every size field consistent.
::testing::AssertionResult readBmp(const fs::path& path, Picture& out) {
    const auto b = readBytes(path);
    if (b.size() < 54) return ::testing::AssertionFailure() << path << ": too short";
    if (b[0] != 'B' || b[1] != 'M') return ::testing::AssertionFailure() << path << ": no BM signature";
    if (le32(b, 2) != b.size()) return ::testing::AssertionFailure() << path << ": file size field";
    const std::uint32_t offset = le32(b, 10);
    if (le32(b, 14) != 40 || le16(b, 26) != 1 || le16(b, 28) != 24 || le32(b, 30) != 0)
        return ::testing::AssertionFailure() << path << ": not a plain 24-bit bitmap";
    const auto w = static_cast<std::int32_t>(le32(b, 18)), h = static_cast<std::int32_t>(le32(b, 22));
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096)
        return ::testing::AssertionFailure() << path << ": size";
    const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    if (offset < 54 || b.size() - offset != stride * static_cast<size_t>(h))
        return ::testing::AssertionFailure() << path << ": pixel data does not fill the file";
    out.width = w;
    out.height = h;
    out.rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t src = offset + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
            std::uint8_t* dst =
                out.rgb.data() +
                (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3;
            dst[0] = b[src + 2];
            dst[1] = b[src + 1];
            dst[2] = b[src];
        }
    return ::testing::AssertionSuccess();
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Decodes into `rgb` (top row first, as JPEG stores it); no objects with
// destructors live in this frame because of the long jump.
bool decodeJpeg(const std::uint8_t* data, size_t size, int& width, int& height,
                std::vector<std::uint8_t>& rgb) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    if (cinfo.output_components != 3 || width > 4096 || height > 4096) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row =
            rgb.data() + static_cast<size_t>(cinfo.output_scanline) * static_cast<size_t>(width) * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Hue in degrees [0, 360); negative for greys, which have none.
double hueDegrees(const std::uint8_t* p) {
    const double r = p[0], g = p[1], b = p[2];
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    if (d <= 0) return -1;
    double h = mx == r ? (g - b) / d : mx == g ? (b - r) / d + 2 : (r - g) / d + 4;
    h *= 60;
    return h < 0 ? h + 360 : h;
}

int runTool(const fs::path& out) {
    const std::string command =
        std::string("\"") + MAKE_TEXTURES + "\" \"" + out.string() + "\" 2>/dev/null";
    return std::system(command.c_str());
}

const char* const kSkyFaces[6] = {"skyrt", "skylf", "skydn", "skyup", "skybk", "skyfr"};

// One tool run shared by the tests that only read its output.
class Textures : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        status_ = runTool(dir_->path());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(status_, 0) << "make_textures failed"; }
    static fs::path path(const std::string& rel) { return dir_->path() / rel; }

    static TempDir* dir_;
    static int status_;
};
TempDir* Textures::dir_ = nullptr;
int Textures::status_ = -1;

TEST_F(Textures, EveryBitmapIsAPlainPowerOfTwoSquare) {
    std::vector<std::string> files = {"oak.bmp", "block.bmp"};
    for (const char* face : kSkyFaces) files.push_back(std::string("Cubemaps/") + face + ".bmp");
    for (const auto& file : files) {
        SCOPED_TRACE(file);
        Picture pic;
        ASSERT_TRUE(readBmp(path(file), pic));
        EXPECT_EQ(pic.width, pic.height);
        EXPECT_TRUE(isPowerOfTwo(pic.width)) << pic.width;
    }
}

TEST_F(Textures, SecondRunWritesTheSameBytes) {
    TempDir again;
    ASSERT_EQ(runTool(again.path()), 0);
    std::vector<std::string> files = {"oak.bmp", "block.bmp", "Oxidated.jpg"};
    for (const char* face : kSkyFaces) files.push_back(std::string("Cubemaps/") + face + ".bmp");
    for (const auto& file : files) {
        const auto first = readBytes(path(file));
        EXPECT_FALSE(first.empty()) << file;
        EXPECT_TRUE(first == readBytes(again.path() / file)) << file << " differs between runs";
    }
}

TEST(TexturesTool, FailsWhenItCannotWrite) {
    TempDir dir;
    const std::string blocker = dir.file("not-a-folder", "x");
    EXPECT_NE(runTool(fs::path(blocker) / "Textures"), 0);
}

TEST_F(Textures, OxidisedMetalIsLargelyOrangeAfterJpegCoding) {
    const auto bytes = readBytes(path("Oxidated.jpg"));
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(decodeJpeg(bytes.data(), bytes.size(), w, h, rgb));
    EXPECT_EQ(w, h);
    EXPECT_TRUE(isPowerOfTwo(w));
    size_t inBand = 0, outsideKernelBand = 0;
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    for (size_t i = 0; i < pixels; ++i) {
        const double hue = hueDegrees(&rgb[i * 3]);
        if (hue >= 26 && hue <= 29) ++inBand;
        // The hue programs keep 25.56 to 29.88 degrees and grey the rest.
        if (!(hue > 25.56 && hue < 29.88)) ++outsideKernelBand;
    }
    const double share = static_cast<double>(inBand) / static_cast<double>(pixels);
    RecordProperty("orange_share_percent", std::to_string(share * 100));
    EXPECT_GE(share, 0.25);
    EXPECT_GE(static_cast<double>(outsideKernelBand) / static_cast<double>(pixels), 0.2);
}

// Mean absolute channel difference of two pixels.
double difference(const std::uint8_t* a, const std::uint8_t* b) {
    return (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2])) / 3.0;
}

TEST_F(Textures, SurfaceTexturesTileWithoutSeams) {
    // The boxes repeat their textures once per unit, so the wrap from the last
    // row or column to the first must look like any step inside the picture.
    for (const char* file : {"oak.bmp", "block.bmp", "Oxidated.jpg"}) {
        SCOPED_TRACE(file);
        Picture pic;
        if (std::string(file).find(".jpg") != std::string::npos) {
            const auto bytes = readBytes(path(file));
            std::vector<std::uint8_t> topDown;
            ASSERT_TRUE(decodeJpeg(bytes.data(), bytes.size(), pic.width, pic.height, topDown));
            pic.rgb = topDown;  // row order does not matter for a wrap test
        } else {
            ASSERT_TRUE(readBmp(path(file), pic));
        }
        const int n = pic.width;
        double seamCols = 0, seamRows = 0, insideCols = 0, insideRows = 0;
        for (int k = 0; k < n; ++k) {
            seamCols += difference(pic.at(n - 1, k), pic.at(0, k));
            seamRows += difference(pic.at(k, n - 1), pic.at(k, 0));
            insideCols += difference(pic.at(n / 2 - 1, k), pic.at(n / 2, k));
            insideRows += difference(pic.at(k, n / 2 - 1), pic.at(k, n / 2));
        }
        EXPECT_LE(seamCols / n, 2 * (insideCols / n) + 2);
        EXPECT_LE(seamRows / n, 2 * (insideRows / n) + 2);
    }
}

// GL's cube-map face table: the face a direction selects and the (s, t) it
// reaches there, with the face's own major axis forced.
void faceCoordinates(int face, const double d[3], double& s, double& t) {
    double sc = 0, tc = 0, ma = 1;
    switch (face) {
        case 0:
            sc = -d[2];
            tc = -d[1];
            ma = d[0];
            break;
        case 1:
            sc = d[2];
            tc = -d[1];
            ma = -d[0];
            break;
        case 2:
            sc = d[0];
            tc = d[2];
            ma = d[1];
            break;
        case 3:
            sc = d[0];
            tc = -d[2];
            ma = -d[1];
            break;
        case 4:
            sc = d[0];
            tc = -d[1];
            ma = d[2];
            break;
        default:
            sc = -d[0];
            tc = -d[1];
            ma = -d[2];
            break;
    }
    s = (sc / ma + 1) / 2;
    t = (tc / ma + 1) / 2;
}

// The point of the unit cube that face `face` shows at (s, t), found by
// searching the table above rather than inverting it by hand.
void cubePoint(int face, double s, double t, double p[3]) {
    const int axis = face / 2;
    const double sign = face % 2 ? -1 : 1;
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    // Each of the two remaining components maps linearly onto s or t.
    for (double cu : {-1.0, 1.0}) {
        for (double cv : {-1.0, 1.0}) {
            for (int swap = 0; swap < 2; ++swap) {
                double q[3];
                q[axis] = sign;
                q[u] = (swap ? cv : cu) * (2 * (swap ? t : s) - 1);
                q[v] = (swap ? cu : cv) * (2 * (swap ? s : t) - 1);
                double qs, qt;
                faceCoordinates(face, q, qs, qt);
                if (std::fabs(qs - s) < 1e-9 && std::fabs(qt - t) < 1e-9) {
                    std::copy(q, q + 3, p);
                    return;
                }
            }
        }
    }
    FAIL() << "no cube point for face " << face;
}

TEST_F(Textures, SkyFacesJoinAtTheCubeEdges) {
    Picture faces[6];
    for (int f = 0; f < 6; ++f)
        ASSERT_TRUE(readBmp(path(std::string("Cubemaps/") + kSkyFaces[f] + ".bmp"), faces[f]));
    const int n = faces[0].width;
    for (const Picture& p : faces) ASSERT_EQ(p.width, n);

    // Along each edge of each face, the texel at the edge against the texel
    // of the neighbouring face across it, and against its inward neighbour on
    // its own face as the yardstick of an ordinary one-texel step.
    double seam = 0, inside = 0, worstSeam = 0;
    int count = 0;
    for (int f = 0; f < 6; ++f) {
        for (int edge = 0; edge < 4; ++edge) {
            for (int k = 0; k < n; ++k) {
                const double along = (k + 0.5) / n;
                const double s = edge == 0 ? 0 : edge == 1 ? 1 : along;
                const double t = edge == 2 ? 0 : edge == 3 ? 1 : along;
                const int x = std::min(n - 1, static_cast<int>(s * n)),
                          y = std::min(n - 1, static_cast<int>(t * n));
                const int ix = edge == 0 ? x + 1 : edge == 1 ? x - 1 : x;
                const int iy = edge == 2 ? y + 1 : edge == 3 ? y - 1 : y;
                double p[3] = {0, 0, 0};
                cubePoint(f, s, t, p);
                // The neighbour is the face of the other component at +-1.
                int g = -1;
                for (int a = 0; a < 3; ++a)
                    if (a != f / 2 && std::fabs(std::fabs(p[a]) - 1) < 1e-9)
                        g = a * 2 + (p[a] < 0 ? 1 : 0);
                ASSERT_GE(g, 0);
                double gs, gt;
                faceCoordinates(g, p, gs, gt);
                const int gx = std::clamp(static_cast<int>(gs * n), 0, n - 1);
                const int gy = std::clamp(static_cast<int>(gt * n), 0, n - 1);
                const double d = difference(faces[f].at(x, y), faces[g].at(gx, gy));
                seam += d;
                worstSeam = std::max(worstSeam, d);
                inside += difference(faces[f].at(x, y), faces[f].at(ix, iy));
                ++count;
            }
        }
    }
    seam /= count;
    inside /= count;
    EXPECT_LE(seam, 1.5 * inside + 0.5)
        << "mean step across edges " << seam << ", inside faces " << inside;
    EXPECT_LE(worstSeam, 40) << "worst step across an edge";
}

TEST_F(Textures, SkyIsOverheadAlongPlusZ) {
    // The cube map is looked up with world directions, z up: +Z (skybk) is the
    // zenith, -Z (skyfr) the ground below the horizon.
    Picture up, down;
    ASSERT_TRUE(readBmp(path("Cubemaps/skybk.bmp"), up));
    ASSERT_TRUE(readBmp(path("Cubemaps/skyfr.bmp"), down));
    const std::uint8_t* zenith = up.at(up.width / 2, up.height / 2);
    EXPECT_GT(zenith[2], zenith[0] + 80) << "the zenith is blue";
    const std::uint8_t* nadir = down.at(down.width / 2, down.height / 2);
    EXPECT_LT(nadir[0] + nadir[1] + nadir[2], (zenith[0] + zenith[1] + zenith[2]) / 2)
        << "the ground is dark";
}

}  // namespace
