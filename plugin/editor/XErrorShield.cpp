// Keeping the plug-in's own X errors from the host's error handlers.
// JUCE's GUI header with its Xlib part comes before any other header that includes JUCE's.
#include "X11Windows.h"

#include "XErrorShield.h"

static_assert(JUCE_MAJOR_VERSION == 7 && JUCE_MINOR_VERSION == 0 && JUCE_BUILDNUMBER == 5,
              "XErrorShield was checked against JUCE 7.0.5 only: re-check what it relies on (the list in "
              "XErrorShield.h) against this JUCE, then change the version tested here");

#if JUCE_LINUX || JUCE_BSD
#include <dlfcn.h>

namespace drovenmark
{
namespace
{
// Xlib's per-connection hook for an error read off the wire (Xlibint.h): answering False keeps the error
// from the process's error handler. The wire error itself is not read.
using WireToError = Bool (*)(::Display*, XErrorEvent*, void*);
using SetWireToError = WireToError (*)(::Display*, int, WireToError);

Bool dropError(::Display*, XErrorEvent*, void*)
{
    return False;
}

// XESetWireToError from the libX11 JUCE opened; null when there is none. The library stays open for the
// process, so the function does too.
SetWireToError setWireToError()
{
    static const auto function = []() -> SetWireToError
    {
        void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        return library != nullptr ? reinterpret_cast<SetWireToError>(dlsym(library, "XESetWireToError"))
                                  : nullptr;
    }();
    return function;
}

void dropErrorsOn(::Display* display)
{
    const auto set = setWireToError();
    if(display == nullptr || set == nullptr)
        return;
    // Error codes run from 1 (Xlib keeps no hook for 0); extensions' codes lie above the core ones.
    for(int code = 1; code < 256; ++code)
        set(display, code, dropError);
}
} // namespace

XErrorShield::XErrorShield()
{
    auto* display = x11::juceDisplay();
    if(display == nullptr)
        return;
    // JUCE's XShm check traps the errors of its trial attach: it must have seen them before they are dropped.
    // It runs once per process; this call does nothing more after that.
    juce::XWindowSystem::getInstance()->canUseARGBImages();
    dropErrorsOn(display);
}

void XErrorShield::shieldConnection(void* display)
{
    dropErrorsOn(static_cast<::Display*>(display));
}
} // namespace drovenmark

#else
namespace drovenmark
{
XErrorShield::XErrorShield() = default;
void XErrorShield::shieldConnection(void*) {}
} // namespace drovenmark
#endif
