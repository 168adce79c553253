// Reads a window back from the X server: the host's view of what the embedded plug-in editor drew.
#include "WindowGrab.h"

// Xlib's macros (None, Bool, Status, ...) clash with JUCE's names; it comes after every JUCE header.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace drovenmark_host
{
namespace
{
// The bit position of a colour channel's lowest bit in a pixel value.
int shiftOf(unsigned long mask)
{
    int shift = 0;
    while(mask != 0 && (mask & 1ul) == 0)
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}
} // namespace

juce::Image grabWindow(juce::Component& topLevel)
{
    auto* peer = topLevel.getPeer();
    if(peer == nullptr)
        return {};
    return grabXWindow(
        static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(peer->getNativeHandle())));
}

juce::Image grabXWindow(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    if(display == nullptr)
        return {};

    juce::Image image;
    XWindowAttributes attributes{};
    if(XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable)
    {
        if(XImage* pixels = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                      static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap))
        {
            image = juce::Image(juce::Image::RGB, attributes.width, attributes.height, false);
            const int rs = shiftOf(pixels->red_mask), gs = shiftOf(pixels->green_mask),
                      bs = shiftOf(pixels->blue_mask);
            juce::Image::BitmapData out(image, juce::Image::BitmapData::writeOnly);
            for(int y = 0; y < attributes.height; ++y)
                for(int x = 0; x < attributes.width; ++x)
                {
                    const unsigned long p = XGetPixel(pixels, x, y);
                    out.setPixelColour(x, y,
                                       juce::Colour(static_cast<juce::uint8>((p & pixels->red_mask) >> rs),
                                                    static_cast<juce::uint8>((p & pixels->green_mask) >> gs),
                                                    static_cast<juce::uint8>((p & pixels->blue_mask) >> bs)));
                }
            XDestroyImage(pixels);
        }
    }
    XCloseDisplay(display);
    return image;
}
} // namespace drovenmark_host
