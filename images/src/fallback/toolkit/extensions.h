#pragma once
// TEMPORARY stand-in for the toolkit's extension loader (same names), used
// only while Pelagic::toolkit does not exist in the tree.
#include <GL/gl.h>
#include <GL/glext.h>

namespace ext {
extern PFNGLCOMPRESSEDTEXIMAGE2DARBPROC glCompressedTexImage2DARB;
}

bool isExtensionSupported(const char* name);
void initExtensions();
