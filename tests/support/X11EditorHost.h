#pragma once

#include "tests/support/Vst3Session.h"

#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <atomic>
#include <memory>
#include <string>

// The X11 side of a host that embeds plug-in views itself, on an X connection of its own, with
// the process-wide X error handlers a host installs. The run loop comes from a HostGui, as a
// Linux host's GUI thread serves it.
namespace testsupport::x11host
{
// The host's connection, a Display* (the first call opens it; null without a display). This header
// leaves Xlib out: its macros clash with the framework's and the test library's names.
void* hostDisplay();

// Process-wide handlers as a GTK host's: every X error reaching them is counted (and, for the
// first few, printed with the connection it came from); an I/O error ends the process.
void installHostErrorHandlers();
int hostErrorCount();
void resetHostErrorCount();
// "error <code> on request <code>: <count>; " for every pair counted since the reset.
std::string hostErrorSummary();

// A view of `controller` attached to windows of the host: a top-level window, `margin` pixels
// wider than the view (the host's own area, right of the view), and in it the parent window that
// the view is attached to.
class EmbeddedEditor
{
public:
    EmbeddedEditor (vst3::HostGui& gui, Steinberg::Vst::IEditController& controller, int margin = 0);
    // removed() and release(), then the host's windows go unless they went already.
    ~EmbeddedEditor();

    bool isOpen() const noexcept { return view != nullptr; }
    Steinberg::ViewRect size() const;

    unsigned long topWindow() const noexcept { return top; }
    unsigned long parentWindow() const noexcept { return parent; }
    // The host's focus window in its top-level window, outside the view's parent (GTK has one).
    unsigned long focusWindow() const noexcept { return focus; }
    // The plug-in's window in the parent (its first child), or 0.
    unsigned long pluginWindow() const;

    // A message of the XEmbed protocol to the plug-in's window, as an embedder sends them.
    void sendXEmbed (long message);
    // The host destroys its windows, the plug-in's with them, before it removes the view.
    void destroyHostWindows();
    // removed() and release() now.
    void close();

    // Root coordinates of a point of the view.
    void toRoot (int x, int y, int& rootX, int& rootY) const;

    EmbeddedEditor (const EmbeddedEditor&) = delete;
    EmbeddedEditor& operator= (const EmbeddedEditor&) = delete;

private:
    void resizeWindows (int width, int height);
    vst3::HostGui& gui;
    void* display = nullptr;
    Steinberg::IPlugView* view = nullptr;
    std::unique_ptr<vst3::HostFrame> frame;
    unsigned long top = 0, parent = 0, focus = 0;
    int hostMargin = 0;
};

// A window manager (openbox) started on the display for this object's lifetime, as a desktop has
// one: it frames top-level windows and moves the X focus between them. Ended (its process, by its
// id) when this goes.
class WindowManager
{
public:
    WindowManager();
    ~WindowManager();

    // True once the window manager announced itself on the display (within 10 s of the start).
    bool isRunning() const noexcept { return running; }
    // Why it is not running.
    const std::string& problem() const noexcept { return error; }

    WindowManager (const WindowManager&) = delete;
    WindowManager& operator= (const WindowManager&) = delete;

private:
    int pid = 0;
    bool running = false;
    std::string error;
};

enum XEmbedMessage : long
{
    xembedWindowActivate = 1,
    xembedWindowDeactivate = 2,
    xembedFocusIn = 4,
    xembedFocusOut = 5,
};
} // namespace testsupport::x11host
