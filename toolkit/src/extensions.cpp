/*
 * Loads the OpenGL and GLX entry points into the ext:: pointers and answers questions about the
 * extensions on offer. Macros expand the .inc lists several times, to define the pointers and to
 * build tables that pair each name with its slot and gate. initExtensions() walks those tables
 * once, tests the gates against the platform's strings and stores what the lookup returns;
 * pointers behind closed gates stay null. isExtensionSupported() starts that loading itself. The
 * loader reaches its strings and lookups through platform(), which can be replaced.
 */
#include "toolkit/extensions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "extensions_internal.h"

namespace ext {
#define PELAGIC_GL_GROUP(gate)
#define PELAGIC_GL_ENTRY(type, name, gate) type name = nullptr;
#include "toolkit/gl_entry_points.inc"
#include "toolkit/glx_entry_points.inc"
#undef PELAGIC_GL_ENTRY
#undef PELAGIC_GL_GROUP
QueryExtensionsStringProc glXQueryExtensionsString = nullptr;
}  // namespace ext

bool extensionsInitialized = false;

namespace extensions_internal {
namespace {

// One row per entry point: a group row has a gate and no slot.
struct Entry {
    const char* name;
    void* slot;  // address of the pointer in ext::
    // In kGlEntries a null here falls back to the gate of the nearest group row above, so the
    // order of rows matters.
    const char* gate;
    bool startsGroup;
};

const Entry kGlEntries[] = {
#define PELAGIC_GL_GROUP(gate) {nullptr, nullptr, gate, true},
#define PELAGIC_GL_ENTRY(type, name, gate) {#name, reinterpret_cast<void*>(&ext::name), gate, false},
#include "toolkit/gl_entry_points.inc"
#undef PELAGIC_GL_ENTRY
#undef PELAGIC_GL_GROUP
};

const Entry kGlxEntries[] = {
#define PELAGIC_GL_GROUP(gate) {nullptr, nullptr, gate, true},
#define PELAGIC_GL_ENTRY(type, name, gate) {#name, reinterpret_cast<void*>(&ext::name), gate, false},
#include "toolkit/glx_entry_points.inc"
#undef PELAGIC_GL_ENTRY
#undef PELAGIC_GL_GROUP
};

// What provides each entry point, from the OpenGL registry, row for row with
// kGlEntries' entry rows. Several entry points come with more than one
// extension or core version (the ARB and EXT forms, or a later extension that
// adopted them), and any one of those being offered makes the name valid.
struct Providers {
    const char* name;
    const char* list;  // blank-separated core versions and extension names
};

constexpr Providers kGlProviders[] = {
#define PELAGIC_GL_PROVIDERS(name, list) {#name, list},
#include "gl_entry_providers.inc"
#undef PELAGIC_GL_PROVIDERS
};

constexpr const char* kGlEntryNames[] = {
#define PELAGIC_GL_GROUP(gate)
#define PELAGIC_GL_ENTRY(type, name, gate) #name,
#include "toolkit/gl_entry_points.inc"
#undef PELAGIC_GL_ENTRY
#undef PELAGIC_GL_GROUP
};

constexpr bool sameText(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

constexpr bool providersInStep() {
    // Equal lengths are checked first so that the loop cannot index past the shorter table. Order
    // matters because initExtensions() pairs the two by a running index: a row added to one list
    // alone would shift every later pair.
    if (sizeof kGlProviders / sizeof kGlProviders[0] != sizeof kGlEntryNames / sizeof kGlEntryNames[0])
        return false;
    for (size_t i = 0; i < sizeof kGlEntryNames / sizeof kGlEntryNames[0]; ++i)
        if (!sameText(kGlProviders[i].name, kGlEntryNames[i])) return false;
    return true;
}
static_assert(providersInStep(),
              "gl_entry_providers.inc is out of step with gl_entry_points.inc: run "
              "tools/gl_registry/gen_providers.py");

const Platform* gPlatform = nullptr;

const Platform& platform() { return gPlatform ? *gPlatform : glxPlatform(); }

// Slots point at function pointers of many types, so the bytes are copied rather than written
// through a Proc lvalue, which would break the aliasing rules.
void store(void* slot, Proc proc) { std::memcpy(slot, &proc, sizeof proc); }

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A gate is either a core version ("1.5") or an extension name.
bool gateOpen(const char* gate) {
    if (!gate) return false;
    int major = 0, minor = 0;
    // "1.5" converts two numbers and is compared with the context's version; a name such as
    // GL_ARB_multitexture converts none and goes to the extension search.
    if (std::sscanf(gate, "%d.%d", &major, &minor) == 2)
        return versionAtLeast(platform().glVersion(), major, minor);
    return hasName(platform().glExtensions(), gate);
}

// True when any blank-separated provider of `list` is open.
bool anyOpen(const char* list) {
    char provider[128];
    while (*list) {
        while (*list == ' ') ++list;
        size_t n = 0;
        while (list[n] && list[n] != ' ') ++n;
        // The terminator needs room too: providers of up to 127 characters are tested, a longer
        // one is passed over as if closed.
        if (n > 0 && n < sizeof provider) {
            std::memcpy(provider, list, n);
            provider[n] = '\0';
            if (gateOpen(provider)) return true;
        }
        list += n;
    }
    return false;
}

void clearTable() {
    Proc none = nullptr;
    for (const Entry& e : kGlEntries)
        if (e.slot) store(e.slot, none);
    for (const Entry& e : kGlxEntries)
        if (e.slot) store(e.slot, none);
    ext::glXQueryExtensionsString = nullptr;
}

}  // namespace

bool hasName(const char* list, const char* name) {
    // An empty name has to be refused: strstr would find it at the same spot each time, and
    // advancing by a length of zero would never end the loop.
    if (!list || !name || !*name) return false;
    const size_t length = std::strlen(name);
    for (const char* at = std::strstr(list, name); at; at = std::strstr(at + length, name)) {
        const char after = at[length];
        if (after == '\0' || isWhiteSpace(after)) return true;
    }
    return false;
}

bool containsText(const char* list, const char* text) {
    return list && text && std::strstr(list, text) != nullptr;
}

bool versionAtLeast(const char* version, int major, int minor) {
    int haveMajor = 0, haveMinor = 0;
    if (!version || std::sscanf(version, "%d.%d", &haveMajor, &haveMinor) != 2) return false;
    // The minor number counts only between equal majors: 4.0 satisfies 3.3, while 3.2 does not.
    return haveMajor > major || (haveMajor == major && haveMinor >= minor);
}

void setPlatformForTesting(const Platform* replacement) {
    gPlatform = replacement;
    // Pointers resolved through the former platform must not outlive it, and the flag has to drop
    // or the next initExtensions() would return at once.
    clearTable();
    extensionsInitialized = false;
}

}  // namespace extensions_internal

using namespace extensions_internal;

void initExtensions() {
    // The table is filled once, so the first call needs a current context: with null strings every
    // GL gate is closed, the pointers stay null and later calls stop here.
    if (extensionsInitialized) return;
    // The GLX lookup answers non-null even for names the driver does not
    // offer, so an entry point is resolved only when its group's extension or
    // version, or another extension or version that provides the same name,
    // is offered by the context.
    const char* groupGate = nullptr;
    size_t row = 0;
    for (const Entry& e : kGlEntries) {
        if (e.startsGroup) {
            groupGate = e.gate;
            continue;
        }
        // The provider table has no group rows, so the index moves on entry rows only, and on each
        // of them whether or not the gate opens.
        const Providers& providers = kGlProviders[row++];
        if (gateOpen(e.gate ? e.gate : groupGate) || anyOpen(providers.list))
            store(e.slot, platform().getProcAddress(e.name));
    }
    initGlxExtensions();
    extensionsInitialized = true;
}

// Without a platform string nothing is resolved and the GLX pointers keep their values. Otherwise
// each group opens or stays shut as a whole.
bool initGlxExtensions() {
    const char* platformString = platform().platformExtensions();
    if (!platformString) return false;
    const char* groupGate = nullptr;
    bool groupOpen = false;
    for (const Entry& e : kGlxEntries) {
        if (e.startsGroup) {
            groupGate = e.gate;
            groupOpen = containsText(platformString, groupGate);
            continue;
        }
        if (groupOpen) store(e.slot, platform().getProcAddress(e.name));
    }
    return true;
}

bool isExtensionSupported(const char* name) {
    initExtensions();
    if (hasName(platform().glExtensions(), name)) return true;
    return hasName(platform().platformExtensions(), name);
}

void requireExtensions(const char* list) {
    if (!list) return;
    // strtok writes terminators into its text, hence the copy. It also keeps its position in
    // hidden state, so nothing called inside the loop may use strtok itself.
    std::string copy(list);
    const char* delimiters = " ,;\t";
    for (char* name = std::strtok(copy.data(), delimiters); name;
         name = std::strtok(nullptr, delimiters)) {
        if (!isExtensionSupported(name)) {
            std::fprintf(stderr, "Error - extension %s not supported.\n", name);
            std::exit(1);
        }
    }
}

const char* getGlExtensions() {
    const char* s = platform().glExtensions();
    return s ? s : "";
}

const char* getGlxExtensions() {
    initExtensions();
    const char* s = platform().platformExtensions();
    return s ? s : "";
}

void printGlInfo() {
    const char* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    std::printf("Graphics card and driver information:\n");
    std::printf("Vendor:   %s\nRenderer: %s\nVersion:  %s\n", vendor ? vendor : "",
                renderer ? renderer : "", version ? version : "");
    // glGetIntegerv leaves its output alone on an error, so zero is printed then; the reset
    // further down keeps the first answer out of the second query.
    GLint value = 0;
    if (isExtensionSupported("GL_ARB_multitexture")) {
        glGetIntegerv(0x84E2, &value);  // GL_MAX_TEXTURE_UNITS_ARB
        std::printf("ARB_multitexture supported.\nMax texture units %d.\n", value);
    }
    if (isExtensionSupported("GL_NV_register_combiners")) {
        value = 0;
        glGetIntegerv(0x854D, &value);  // GL_MAX_GENERAL_COMBINERS_NV
        std::printf("NV_register_combiners supported.\nMax general combiners %d.\n", value);
    }
    if (isExtensionSupported("GL_ARB_vertex_buffer_object")) std::printf("VBO supported.\n");
    if (isExtensionSupported("GL_NV_occlusion_query"))
        std::printf("NV_occlusion_query extension supported.\n");
    if (isExtensionSupported("GL_SGIS_generate_mipmap"))
        std::printf("GL_SGIS_generate_mipmap extension supported.\n");
    if (isExtensionSupported("GL_ARB_vertex_program"))
        std::printf("GL_ARB_vertex_program extension supported.\n");
}
