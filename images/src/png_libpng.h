#pragma once
// libpng with its default checks, asked for the loader's texture layout: the
// reference decoder of the tests, the fuzz target and the benchmarks. Not
// part of the images library.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "png_internal.h"

namespace images::png {

Result decodeWithLibpng(const uint8_t* data, size_t size, std::unique_ptr<Texture>& out);

}  // namespace images::png
