#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "../vfs/temp_dir.h"
#include "gl_fixture.h"
#include "image_builders.h"
#include "images/screenshot.h"
#include "images/texture_loader.h"

namespace {

using imgtest::Bytes;

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

class ScreenshotGL : public gltest::GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Events make the hidden test window visible, so that its front
        // buffer holds what was swapped; they need a display callback.
        glutDisplayFunc([] {});
        pumpEvents();
    }
    static void pumpEvents() {
        for (int i = 0; i < 20; ++i) glutMainLoopEvent();
    }
    // Shows red with the two leftmost pixels of the bottom row blue. Mesa's
    // software rasteriser under Xvfb does not carry a swapped frame into the
    // readable front buffer, so the frame is drawn into the front buffer.
    static void drawFrame() {
        glDrawBuffer(GL_FRONT);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 2, 1);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        glFinish();
        glDrawBuffer(GL_BACK);
    }
    static bool resize(int w, int h) {
        glutReshapeWindow(w, h);
        for (int i = 0; i < 50 && (glutGet(GLUT_WINDOW_WIDTH) != w || glutGet(GLUT_WINDOW_HEIGHT) != h);
             ++i)
            glutMainLoopEvent();
        glutSwapBuffers();  // lets the driver pick up the new drawable size
        glFinish();
        glViewport(0, 0, w, h);
        return glutGet(GLUT_WINDOW_WIDTH) == w && glutGet(GLUT_WINDOW_HEIGHT) == h;
    }
    TempDir dir_;
};

TEST_F(ScreenshotGL, WritesBottomUpBgrThatTheTgaLoaderReadsBack) {
    drawFrame();
    const int w = glutGet(GLUT_WINDOW_WIDTH), h = glutGet(GLUT_WINDOW_HEIGHT);
    const std::string path = (dir_.path() / "shot.tga").string();
    ASSERT_TRUE(saveScreenshot(path.c_str()));

    const Bytes file = readFile(path);
    ASSERT_EQ(file.size(), 18u + size_t(w) * size_t(h) * 3);
    const Bytes header(file.begin(), file.begin() + 18);
    EXPECT_EQ(header, (Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h),
                             uint8_t(h >> 8), 24, 0}));
    EXPECT_EQ(Bytes(file.begin() + 18, file.begin() + 27), (Bytes{255, 0, 0, 255, 0, 0, 0, 0, 255}));

    std::unique_ptr<Texture> t(loadTexture(path.c_str()));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->getWidth(), w);
    ASSERT_EQ(t->getHeight(), h);
    ASSERT_EQ(t->getComponents(), 3);
    const uint8_t* p = t->getData();
    EXPECT_EQ(Bytes(p, p + 9), (Bytes{0, 0, 255, 0, 0, 255, 255, 0, 0}));  // bottom row
    const uint8_t* top = p + size_t(h - 1) * size_t(w) * 3;
    EXPECT_EQ(Bytes(top, top + 3), (Bytes{255, 0, 0}));
}

TEST_F(ScreenshotGL, OddWidthRowsAreNotPadded) {
    const int oldW = glutGet(GLUT_WINDOW_WIDTH), oldH = glutGet(GLUT_WINDOW_HEIGHT);
    if (!resize(41, 23)) {
        resize(oldW, oldH);
        GTEST_SKIP() << "the window manager did not resize the window";
    }
    drawFrame();
    const std::string path = (dir_.path() / "odd.tga").string();
    const bool saved = saveScreenshot(path.c_str());
    resize(oldW, oldH);
    ASSERT_TRUE(saved);
    const Bytes file = readFile(path);
    ASSERT_EQ(file.size(), 18u + 41u * 23u * 3u);
    EXPECT_EQ(file[12], 41);
    EXPECT_EQ(file[14], 23);
    // Second row starts at byte 18 + 3 * 41 and is all red.
    EXPECT_EQ(Bytes(file.begin() + 18 + 123, file.begin() + 18 + 126), (Bytes{0, 0, 255}));
}

TEST_F(ScreenshotGL, UnopenablePathFails) {
    const std::string path = (dir_.path() / "no" / "such" / "dir.tga").string();
    EXPECT_FALSE(saveScreenshot(path.c_str()));
    EXPECT_FALSE(saveScreenshot(nullptr));
}

}  // namespace
