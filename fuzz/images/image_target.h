#pragma once
// The registry's whole road for one image kind: the input becomes a file of the
// chain named with the kind's extension and goes through loadTexture, which
// fetches it, picks the loader by extension and checks the result.
#include <cstddef>
#include <cstdint>

class Texture;

namespace fuzz {

// Loads the input as "<...>.<extension>" and checks the texture's shape.
void loadAsImage(const uint8_t* data, size_t size, const char* extension);

// Aborts unless the texture's fields agree with its block, and reads the block
// at every page and at its last byte, so that the address sanitizer catches a
// block shorter than its fields claim.
void checkTexture(const Texture& texture);

}  // namespace fuzz
