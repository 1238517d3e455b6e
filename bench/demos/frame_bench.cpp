// Frames of a real program without GLUT's loop, in the view the program's
// reshape sets for its window: whole frames (the display callback) and the
// device pass on its own, each followed by glFinish so
// that the time is the work's and not the depth of GL's queue. Built once per
// program; runs in the program's folder, where its shaders and the textures
// two levels up are found as they are for a user.
#include <benchmark/benchmark.h>

#include <GL/freeglut.h>
#include <unistd.h>

#include <cstdio>

#include "device/cpu_runtime.h"
#include "frame.h"
#include "program.h"

namespace {

// The idle callback advances the clock (and posts a redisplay, which nothing
// here serves: GLUT's events are not run, so no frame is drawn behind the
// benchmark's back).
void nextFrame() { idle(); }

// "foreseen": the pool's workers a frame's launch found awake because the
// pool foresaw it from the frames' pace (on the CPU runtime).
void BM_Frame(benchmark::State& state) {
    const unsigned long foreseenBefore = cpu_backend::anticipatedWakeups();
    for (auto _ : state) {
        nextFrame();
        displayFrame();
        glFinish();
    }
    state.counters["foreseen"] = benchmark::Counter(
        double(cpu_backend::anticipatedWakeups() - foreseenBefore), benchmark::Counter::kAvgIterations);
}

void BM_DevicePass(benchmark::State& state) {
    for (auto _ : state) {
        nextFrame();
        devicePass();
        glFinish();
    }
}

BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DevicePass)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (chdir(PELAGIC_PROGRAM_DIR) != 0) {
        std::perror(PELAGIC_PROGRAM_DIR);
        return 1;
    }
    char name[] = PELAGIC_PROGRAM_NAME;
    char* args[] = {name, nullptr};
    int count = 1;
    int status = startProgram(&count, args);
    if (status != kRunMainLoop) return status;
    // What GLUT does when the window first appears: the program's view is
    // set for its own window size.
    reshape(glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
