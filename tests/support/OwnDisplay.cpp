/*
 * Starts a private virtual X server (Xvfb) with the openbox window manager, so tests can look at
 * real window frames, and kills both on destruction. start returns an empty string on success,
 * otherwise what failed; the display name it records is the one frameOf and screenshot take.
 * frameOf climbs the X window tree from a native window to the window manager's frame and reads
 * its geometry and _NET_FRAME_EXTENTS. screenshot saves the root window as a PNG with the import
 * tool. Each helper opens its own connection, which closes when the unique_ptr goes.
 */
#include "tests/support/OwnDisplay.h"
#include "tests/support/PluginHost.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace testsupport
{
namespace
{
using Connection = std::unique_ptr<::Display, decltype (&XCloseDisplay)>;

// Holds null when the display cannot be opened; XCloseDisplay runs only on a non-null pointer.
Connection connect (const juce::String& display) { return { XOpenDisplay (display.toRawUTF8()), &XCloseDisplay }; }

// Up to `count` 32-bit items of a CARDINAL or WINDOW property.
juce::Array<long> longsOf (::Display* x, Window window, const char* name, Atom type, int count)
{
    juce::Array<long> values;
    // With only_if_exists set, an atom nobody has interned gives None, so the property cannot be
    // on any window and nothing is read.
    const Atom property = XInternAtom (x, name, True);
    if (property == None)
        return values;
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty (x, window, property, 0, count, False, type, &actualType, &format, &items, &remaining, &data)
            == Success
        && data != nullptr)
    {
        // Xlib hands format-32 data back as an array of C long, so the long cast holds on 64-bit
        // builds too.
        if (actualType == type && format == 32)
            for (unsigned long i = 0; i < items; ++i)
                values.add (reinterpret_cast<long*> (data)[i]);
        XFree (data);
    }
    return values;
}
} // namespace

juce::String OwnDisplay::start (int width, int height)
{
    // Xvfb picks a free display number and writes it on the descriptor named.
    const auto screen = juce::String (width) + "x" + juce::String (height) + "x24";
    if (! server.start (juce::StringArray { "Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp",
                                            "-noreset" },
                        juce::ChildProcess::wantStdOut))
        return "Xvfb cannot be started (package xvfb)";
    serverStarted = true;
    juce::String number;
    char c = 0;
    // -displayfd 1 writes the number to stdout followed by a newline; "99\n" becomes ":99".
    while (server.readProcessOutput (&c, 1) == 1 && c != '\n')
        number += c;
    if (number.isEmpty() || ! number.containsOnly ("0123456789"))
        return "Xvfb gave no display number";
    displayName = ":" + number;

    // env sets DISPLAY for openbox alone, leaving this process's environment as it was.
    if (! windowManager.start (juce::StringArray { "env", "DISPLAY=" + displayName, "openbox", "--sm-disable" }, 0))
        return "openbox cannot be started (package openbox)";
    windowManagerStarted = true;

    auto x = connect (displayName);
    if (x == nullptr)
        return "cannot open " + displayName;
    // The root's _NET_SUPPORTING_WM_CHECK appears once openbox manages the screen; checking
    // isRunning lets the message below tell an exited openbox from a slow one.
    const bool managed = waitFor ([&] {
        return windowManager.isRunning()
               && ! longsOf (x.get(), DefaultRootWindow (x.get()), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1).isEmpty();
    }, 10000, 50);
    if (! managed)
        return windowManager.isRunning() ? "openbox did not take the screen within 10 s" : "openbox ended (is it installed?)";
    return {};
}

OwnDisplay::~OwnDisplay()
{
    // The window manager goes before the server it draws on.
    if (windowManagerStarted)
        windowManager.kill();
    if (serverStarted)
        server.kill();
}

std::optional<WindowFrame> frameOf (const juce::String& display, void* nativeWindow)
{
    auto x = connect (display);
    if (x == nullptr || nativeWindow == nullptr)
        return std::nullopt;
    const auto client = (Window) (juce::pointer_sized_uint) nativeWindow;

    // The frame is the window's ancestor just below the root; a window not (yet) reparented by the
    // window manager has none.
    Window frame = client;
    for (;;)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (! XQueryTree (x.get(), frame, &root, &parent, &children, &count))
            return std::nullopt;
        if (children != nullptr)
            XFree (children);
        // Stops at the top-level ancestor: client, then frame, then root ends on the frame.
        if (parent == root || parent == 0)
            break;
        frame = parent;
    }
    // A client directly under the root has not been reparented, so there is no frame to report.
    if (frame == client)
        return std::nullopt;

    XWindowAttributes attributes;
    if (! XGetWindowAttributes (x.get(), frame, &attributes))
        return std::nullopt;
    WindowFrame result;
    // The border is counted on both sides.
    result.outer = { attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                     attributes.height + 2 * attributes.border_width };
    const auto extents = longsOf (x.get(), client, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4); // left, right, top, bottom
    if (extents.size() == 4)
        result.extents = juce::BorderSize<int> ((int) extents[2], (int) extents[0], (int) extents[3], (int) extents[1]);
    return result;
}

bool screenshot (const juce::String& display, const juce::File& png)
{
    juce::ChildProcess import;
    if (! import.start (juce::StringArray { "import", "-display", display, "-window", "root", png.getFullPathName() }, 0))
        return false;
    // Success needs the tool to end within 20 s with exit code 0 and the file to exist.
    return import.waitForProcessToFinish (20000) && import.getExitCode() == 0 && png.existsAsFile();
}
} // namespace testsupport
