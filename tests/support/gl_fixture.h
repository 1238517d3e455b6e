#pragma once
// One GL context per test binary, made before the first test from a hidden
// GLUT window. Tests derive from GLTest, which skips (or fails, with
// REQUIRE_GL=1) when no display is available and drains stale GL errors.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstdlib>
#include <string>

namespace gltest {

// Empty when the context is current, otherwise why it could not be made.
const std::string& noContextReason();

class GLTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string& why = noContextReason();
        if (!why.empty()) {
            if (std::getenv("REQUIRE_GL")) FAIL() << "no GL context: " << why;
            GTEST_SKIP() << "no GL context: " << why;
        }
        while (glGetError() != GL_NO_ERROR) {
        }
    }
};

}  // namespace gltest
