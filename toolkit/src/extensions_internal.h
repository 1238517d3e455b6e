#pragma once
// What the extension loader asks of the platform, and the seam through which
// tests hand it strings and lookups of their own.

namespace extensions_internal {

using Proc = void (*)();

struct Platform {
    // Entry point by name in the current context (may answer non-null for
    // names the driver lacks: the loader gates every lookup itself).
    Proc (*getProcAddress)(const char* name);
    // glGetString(GL_EXTENSIONS) and glGetString(GL_VERSION); null without a context.
    const char* (*glExtensions)();
    const char* (*glVersion)();
    // The platform's own extension string, or null when it has none.
    const char* (*platformExtensions)();
};

// The GLX platform of glx_platform.cpp.
const Platform& glxPlatform();

// Replaces the platform (null restores GLX) and clears the table and
// extensionsInitialized, so that tests can run initExtensions again.
void setPlatformForTesting(const Platform* platform);

// Whole-name search: an occurrence of `name` counts when the character after
// it is white space or the end; the search goes on past occurrences that do
// not end there. The character before is not tested.
bool hasName(const char* list, const char* name);

// Plain substring test, used for the GLX groups.
bool containsText(const char* list, const char* text);

// True when `version` ("4.5 (Compatibility Profile) Mesa") is at least
// major.minor.
bool versionAtLeast(const char* version, int major, int minor);

}  // namespace extensions_internal
