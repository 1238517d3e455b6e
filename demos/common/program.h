#pragma once
// What each program defines besides the shared frame: its start-up and the
// two pieces of its frame. The shared main runs the start-up and then GLUT's
// loop; the frame benchmark drives the same functions without the loop.

// startProgram's answer when the program is ready for the main loop.
constexpr int kRunMainLoop = -1;

// Opens the window and makes every resource, up to (not including) the main
// loop. Returns kRunMainLoop, or the exit status when start-up failed.
int startProgram(int* argc, char** argv);

// One whole frame: the GLUT display callback.
void displayFrame();

// The device pass inside a frame: map, kernel, unmap, and what moves the
// kernel's output back into GL.
void devicePass();
