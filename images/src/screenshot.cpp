#include "images/screenshot.h"

bool saveScreenshot(const char*) { return false; }
