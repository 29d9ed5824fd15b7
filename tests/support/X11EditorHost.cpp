/*
 * Opens one X connection for the host on first use and routes Xlib's process-wide error and
 * I/O-error callbacks into counters that tests read, summarize and reset. EmbeddedEditor builds,
 * on that connection, a top-level window holding a parent window and an input-only focus window.
 * It attaches the plug-in's view to the parent, then runs the HostGui loop until the plug-in's own
 * window shows up as the parent's first child; the HostFrame's resize callback keeps both host
 * windows at the view's size. WindowManager declines when a manager already announces itself,
 * otherwise spawns openbox and polls the EWMH check until it appears, exits or 10 s pass; its
 * destructor ends the process.
 */
#include "tests/support/X11EditorHost.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Passed to posix_spawnp so openbox gets this process's environment.
extern char** environ;

namespace testsupport::x11host
{
using namespace Steinberg;

namespace
{
// Atomic because the handler runs on whichever thread's Xlib call failed.
std::atomic<int> errors { 0 };

// Per error code and request code, for the summary.
std::atomic<int> tally[256][256] {};

int countError (Display* display, XErrorEvent* e)
{
    // Both codes are single bytes in XErrorEvent, so the 256 x 256 table covers every pair.
    ++tally[e->error_code][e->request_code];
    // Post-increment: counts 0 to 4 print, so only the first five errors are shown and later ones
    // are only counted.
    if (errors++ < 5)
    {
        char text[128] = {};
        XGetErrorText (display, e->error_code, text, sizeof (text));
        // Errors raised on a connection other than hostDisplay() are reported as "another".
        std::fprintf (stderr, "host's X error handler: %s, request %d.%d, resource 0x%lx, %s connection\n", text,
                      (int) e->request_code, (int) e->minor_code, e->resourceid,
                      display == static_cast<Display*> (hostDisplay()) ? "the host's" : "another");
    }
    // The return value is ignored by Xlib; returning at all, unlike the default handler, lets the
    // process go on.
    return 0;
}

Display* xd (void* display) { return static_cast<Display*> (display); }

int ioError (Display*)
{
    std::fprintf (stderr, "host's X I/O error handler called: the connection broke\n");
    // _Exit skips atexit handlers and static destructors; Xlib would end the process anyway if
    // this returned.
    std::_Exit (70);
}
} // namespace

void* hostDisplay()
{
    // Opened once and cached, null included, so a missing display is never retried; XInitThreads
    // has to come before any other Xlib call.
    static Display* const display = []
    {
        XInitThreads();
        return XOpenDisplay (nullptr);
    }();
    return display;
}

void installHostErrorHandlers()
{
    // These replace the previous handlers for every connection in the process, the plug-in's as
    // well.
    XSetErrorHandler (countError);
    XSetIOErrorHandler (ioError);
}

int hostErrorCount() { return errors.load(); }

void resetHostErrorCount()
{
    errors = 0;
    for (auto& row : tally)
        for (auto& n : row)
            n = 0;
}

std::string hostErrorSummary()
{
    std::string summary;
    // Pairs come out ordered by error code, then request code; two errors of code 3 on request 4
    // give "error 3 on request 4: 2; ".
    for (int error = 0; error < 256; ++error)
        for (int request = 0; request < 256; ++request)
            if (const int n = tally[error][request]; n > 0)
                summary += "error " + std::to_string (error) + " on request " + std::to_string (request) + ": "
                           + std::to_string (n) + "; ";
    return summary;
}

EmbeddedEditor::EmbeddedEditor (vst3::HostGui& g, Vst::IEditController& controller, int margin)
    : gui (g), display (hostDisplay()), frame (std::make_unique<vst3::HostFrame> (g, [this] (int width, int height) { resizeWindows (width, height); })), hostMargin (margin)
{
    // Each early return leaves view null, so isOpen() reports the failure.
    if (display == nullptr)
        return;
    view = controller.createView (Vst::ViewType::kEditor);
    if (view == nullptr)
        return;
    if (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
    {
        view->release();
        view = nullptr;
        return;
    }

    // Starts at 400 x 300, which remains if getSize leaves the rect unchanged.
    ViewRect r (0, 0, 400, 300);
    view->getSize (&r);
    // X rejects zero-sized windows, so a view reporting 0 x 0 gets 1 x 1.
    const auto w = (unsigned) std::max (1, r.getWidth()), h = (unsigned) std::max (1, r.getHeight());
    const auto root = DefaultRootWindow (xd (display));
    // The top window is hostMargin wider than the view: a 500-pixel view with a margin of 40 gives
    // 540.
    top = XCreateSimpleWindow (xd (display), root, 0, 0, w + (unsigned) hostMargin, h, 0, 0, 0x202020);
    XSelectInput (xd (display), top, KeyPressMask | ButtonPressMask | FocusChangeMask);
    // Placed at the top window's origin, so the margin strip on the right belongs to the top
    // window alone.
    parent = XCreateSimpleWindow (xd (display), top, 0, 0, w, h, 0, 0, 0);
    XMapWindow (xd (display), parent);
    // As GTK's toplevels have: a 1x1 input-only child that takes the X focus for the toplevel.
    XSetWindowAttributes focusAttributes {};
    focusAttributes.event_mask = KeyPressMask | FocusChangeMask;
    // A 1 x 1 InputOnly window at -1, -1 sits outside the visible area but can still hold the X
    // focus and receive keys.
    focus = XCreateWindow (xd (display), top, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask,
                           &focusAttributes);
    XMapWindow (xd (display), focus);
    XMapWindow (xd (display), top);
    // Makes the windows exist on the server before their id is handed to the plug-in, which may
    // use a connection of its own.
    XSync (xd (display), False);

    // Set before attached() so the plug-in can already ask for a resize while attaching.
    view->setFrame (frame.get());
    if (view->attached (reinterpret_cast<void*> (parent), kPlatformTypeX11EmbedWindowID) != kResultTrue)
    {
        // On a failed attach the frame is unset before the release; the host windows remain until
        // the destructor.
        view->setFrame (nullptr);
        view->release();
        view = nullptr;
        return;
    }
    // The plug-in attaches its editor a moment later when its thread was in a message of its own
    // (no host call waits for that): the host's loop goes on meanwhile.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
         (pluginWindow() == 0 || view->getSize (&r) != kResultTrue) && std::chrono::steady_clock::now() < end;)
        gui.pump (5);
    // Sizes the host windows to the view's final size, since the frame callback may never have
    // been called.
    if (view->getSize (&r) == kResultTrue)
        resizeWindows (r.getWidth(), r.getHeight());
}

EmbeddedEditor::~EmbeddedEditor()
{
    // The view is removed while its parent window still exists; destroyHostWindows exists to
    // reverse that order.
    close();
    if (top != 0 && display != nullptr)
    {
        // Destroying the top window also destroys the parent, the focus window and any plug-in
        // window inside them.
        XDestroyWindow (xd (display), top);
        XSync (xd (display), False);
    }
}

void EmbeddedEditor::resizeWindows (int width, int height)
{
    // top is 0 after destroyHostWindows or when the constructor stopped early, and then resizing
    // does nothing.
    if (top == 0)
        return;
    XResizeWindow (xd (display), parent, (unsigned) std::max (1, width), (unsigned) std::max (1, height));
    XResizeWindow (xd (display), top, (unsigned) std::max (1, width + hostMargin), (unsigned) std::max (1, height));
    XSync (xd (display), False);
}

ViewRect EmbeddedEditor::size() const
{
    ViewRect r;
    if (view != nullptr)
        view->getSize (&r);
    return r;
}

unsigned long EmbeddedEditor::pluginWindow() const
{
    if (parent == 0)
        return 0;
    ::Window root = 0, p = 0, *children = nullptr;
    unsigned count = 0;
    // XQueryTree lists children bottom-most first, so children[0] is the lowest in stacking order.
    if (XQueryTree (xd (display), parent, &root, &p, &children, &count) == 0)
        return 0;
    const auto first = count > 0 ? children[0] : 0;
    if (children != nullptr)
        XFree (children);
    return first;
}

void EmbeddedEditor::sendXEmbed (long message)
{
    const auto target = pluginWindow();
    if (target == 0)
        return;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    // With only_if_exists False, the atom is created when missing.
    event.xclient.message_type = XInternAtom (xd (display), "_XEMBED", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = message;
    // Sent with propagate False and an empty mask, so the event goes to the client that created
    // the target window.
    XSendEvent (xd (display), target, False, NoEventMask, &event);
    XSync (xd (display), False);
}

void EmbeddedEditor::destroyHostWindows()
{
    if (top == 0)
        return;
    XDestroyWindow (xd (display), top);
    XSync (xd (display), False);
    // Zeroed so that resizeWindows, pluginWindow, toRoot and the destructor skip the destroyed
    // windows.
    top = parent = focus = 0;
}

void EmbeddedEditor::close()
{
    // Safe to call twice; the destructor calls it again.
    if (view == nullptr)
        return;
    view->removed();
    view->setFrame (nullptr);
    view->release();
    view = nullptr;
}

void EmbeddedEditor::toRoot (int x, int y, int& rootX, int& rootY) const
{
    ::Window child = 0;
    // Without a parent window the point comes back unchanged.
    rootX = x;
    rootY = y;
    if (parent != 0)
        XTranslateCoordinates (xd (display), parent, DefaultRootWindow (xd (display)), x, y, &rootX, &rootY, &child);
}

namespace
{
// The window that the running window manager names on the root window (_NET_SUPPORTING_WM_CHECK),
// when that window names itself too, as the EWMH has it; else 0.
::Window supportingWmCheck (Display* d)
{
    const auto check = XInternAtom (d, "_NET_SUPPORTING_WM_CHECK", False);
    const auto read = [&] (::Window w) -> ::Window
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        ::Window result = 0;
        // Reads a single 32-bit item; Xlib returns format-32 data as longs, hence the unsigned
        // long read.
        if (XGetWindowProperty (d, w, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success
            && type == XA_WINDOW && format == 32 && count == 1 && data != nullptr)
            result = (::Window) *reinterpret_cast<unsigned long*> (data);
        if (data != nullptr)
            XFree (data);
        return result;
    };
    const auto named = read (DefaultRootWindow (d));
    // A stale id left on the root does not count unless that window still names itself.
    return named != 0 && read (named) == named ? named : 0;
}
} // namespace

WindowManager::WindowManager()
{
    auto* d = xd (hostDisplay());
    if (d == nullptr)
    {
        error = "no X display";
        return;
    }
    // Flushes this connection's pending requests and errors before the check.
    XSync (d, False);
    if (supportingWmCheck (d) != 0)
    {
        error = "another window manager runs on the display";
        return;
    }

    char program[] = "openbox";
    char noSession[] = "--sm-disable";
    char* argv[] = { program, noSession, nullptr };
    pid_t child = 0;
    // posix_spawnp searches PATH and returns the error number instead of setting errno, hence
    // strerror(e).
    if (const int e = posix_spawnp (&child, program, nullptr, nullptr, argv, environ); e != 0)
    {
        error = std::string ("openbox could not be started: ") + std::strerror (e) + " (scripts/setup.sh installs it)";
        return;
    }
    pid = (int) child;

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (std::chrono::steady_clock::now() < until)
    {
        int status = 0;
        // With WNOHANG this returns the pid only once openbox has ended; pid is cleared so the
        // destructor does not signal a reaped process.
        if (waitpid (child, &status, WNOHANG) == child)
        {
            pid = 0;
            error = "openbox ended at once (status " + std::to_string (status) + ")";
            return;
        }
        XSync (d, False);
        if (supportingWmCheck (d) != 0)
        {
            running = true;
            return;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    // pid stays set on a timeout, so the destructor still ends the process.
    error = "openbox did not announce itself on the display within 10 s";
}

WindowManager::~WindowManager()
{
    if (pid == 0)
        return;
    // SIGTERM first, polling every 20 ms for up to 5 s, then SIGKILL and a blocking wait, so the
    // child is reaped either way.
    kill ((pid_t) pid, SIGTERM);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (waitpid ((pid_t) pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > until)
        {
            kill ((pid_t) pid, SIGKILL);
            waitpid ((pid_t) pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    // Lets the host connection catch up with the server after the manager has gone.
    if (auto* d = xd (hostDisplay()))
        XSync (d, False);
}
} // namespace testsupport::x11host
