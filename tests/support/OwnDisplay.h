#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// A display of a test's own with a window manager on it, for tests that need the window system's
// own title bars (a window manager on the shared test display would change every other test's
// windows), and a look at the frame it puts around a window. Xlib stays out of this header: its
// macros clash with the framework's and the test library's names.
namespace testsupport
{
class OwnDisplay
{
public:
    // Starts Xvfb with one screen of the given size on a free display number, then openbox on it,
    // and waits until openbox manages the screen. Says what went wrong, or nothing.
    juce::String start (int width, int height);

    // Ends the two processes this object started.
    ~OwnDisplay();

    // ":N", for DISPLAY.
    juce::String name() const { return displayName; }

private:
    juce::ChildProcess server, windowManager;
    bool serverStarted = false, windowManagerStarted = false;
    juce::String displayName;
};

struct WindowFrame
{
    juce::Rectangle<int> outer; // the window manager's frame on the screen, title bar included
    juce::BorderSize<int> extents; // its _NET_FRAME_EXTENTS: the title bar is the top
};

// The frame around a top-level X window of this process (a peer's native handle), as the window
// manager has placed it; nothing while the window is not framed.
std::optional<WindowFrame> frameOf (const juce::String& display, void* nativeWindow);

// Saves a picture of the whole screen (ImageMagick's import); says whether it did.
bool screenshot (const juce::String& display, const juce::File& png);
} // namespace testsupport
