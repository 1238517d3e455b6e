// make_textures OUTDIR: writes the programs' textures into OUTDIR (oak.bmp,
// block.bmp, Oxidated.jpg) and OUTDIR/Cubemaps (the six sky faces).
#include <cstdio>
#include <string>
#include <system_error>
#include <filesystem>

#include "patterns.h"
#include "writers.h"

namespace {

using namespace maketex;

constexpr int kTextureSize = 256;
constexpr int kSkySize = 512;
constexpr int kJpegQuality = 95;

// File names in GL face order +X, -X, +Y, -Y, +Z, -Z, as the water program loads them.
const char* const kSkyFiles[6] = {"skyrt.bmp", "skylf.bmp", "skydn.bmp",
                                  "skyup.bmp", "skybk.bmp", "skyfr.bmp"};

bool report(bool ok, const std::string& path) {
    if (!ok) std::fprintf(stderr, "make_textures: cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_textures OUTDIR\n");
        return 2;
    }
    const std::filesystem::path out(argv[1]);
    const std::filesystem::path cubes = out / "Cubemaps";
    std::error_code ec;
    std::filesystem::create_directories(cubes, ec);
    if (ec) {
        std::fprintf(stderr, "make_textures: cannot create %s: %s\n", cubes.string().c_str(),
                     ec.message().c_str());
        return 1;
    }
    bool ok = true;
    ok &=
        report(writeBmp((out / "oak.bmp").string(), makeOak(kTextureSize)), (out / "oak.bmp").string());
    ok &= report(writeBmp((out / "block.bmp").string(), makeBlock(kTextureSize)),
                 (out / "block.bmp").string());
    ok &= report(writeJpeg((out / "Oxidated.jpg").string(), makeOxidated(kTextureSize), kJpegQuality),
                 (out / "Oxidated.jpg").string());
    for (int f = 0; f < 6; ++f) {
        const std::string path = (cubes / kSkyFiles[f]).string();
        ok &= report(writeBmp(path, makeSkyFace(static_cast<CubeFace>(f), kSkySize)), path);
    }
    return ok ? 0 : 1;
}
