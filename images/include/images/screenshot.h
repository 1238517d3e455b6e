#pragma once
// Frame capture: the front buffer of the current GLUT window as an
// uncompressed 24-bit TGA file (bottom row first), which TgaLoader reads back.

// True when the file was opened and written; false when the pixel buffer
// cannot be allocated or the file cannot be opened.
bool saveScreenshot(const char* path);
