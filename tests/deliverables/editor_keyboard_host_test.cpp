// Typing into an editor embedded in a host's window, through a real X server: a user opens a list
// (the preset box) and picks an item, clicks a value box and types a value. Every step goes
// through the window as X events (XTest), so the X focus moves as it does in a host: the
// plug-in's window asks for it on a click, and the focus events arrive after the click. Two kinds
// of host: a JUCE host's framed window under a window manager (openbox, started here), and an
// XEmbed embedder such as GTK's, on a display without one.
#include "tests/support/EditorUser.h"
#include "tests/support/PluginHost.h"
#include "tests/support/Vst3Session.h"
#include "tests/support/X11EditorHost.h"

#include "harmony/HarmonyEngineEditor.h"
#include "harmony/HarmonyEngineProcessor.h"
#include "tuner/TunerEditor.h"
#include "tuner/TunerProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros clash with names above, and its KeyCode with the project's.
#define KeyCode XKeyCode
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef KeyCode

#if defined(SORIVANTA_HARMONY_VST3) && defined(SORIVANTA_TUNE_VST3)

namespace
{
using namespace testsupport;
using x11host::EmbeddedEditor;

// Where the controls are in an editor of the default size: found on an editor made in this
// process from the same code, as the hosted one is.
struct Layout
{
    juce::Rectangle<int> list, valueBox;
    int width = 0, height = 0;
};

juce::Rectangle<int> valueBoxOf (juce::AudioProcessorEditor& editor, juce::Slider& knob)
{
    for (auto* child : knob.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return editor.getLocalArea (label, label->getLocalBounds());
    return {};
}

template <typename Processor, typename Editor, juce::ComboBox& (*list) (Editor&), juce::Slider Editor::*knob>
Layout layoutOf()
{
    Processor processor;
    std::unique_ptr<juce::AudioProcessorEditor> created (processor.createEditorIfNeeded());
    auto* editor = dynamic_cast<Editor*> (created.get());
    if (editor == nullptr)
        return {};
    auto& box = list (*editor);
    Layout layout { editor->getLocalArea (&box, box.getLocalBounds()), valueBoxOf (*editor, editor->*knob),
                    editor->getWidth(), editor->getHeight() };
    // As a wrapper does before it deletes the editor.
    processor.editorBeingDeleted (editor);
    return layout;
}

template <typename Editor>
juce::ComboBox& presetBox (Editor& e) { return e.presetBar.presetBox; }
template <typename Editor>
juce::ComboBox& modeBox (Editor& e) { return e.modeBox; }
template <typename Editor>
juce::ComboBox& engineBox (Editor& e) { return e.engineBox; }

template <juce::ComboBox& (*list) (TunerEditor&)>
Layout tuner() { return layoutOf<TunerProcessor, TunerEditor, list, &TunerEditor::flexTuneKnob>(); }
template <juce::ComboBox& (*list) (HarmonyEngineEditor&)>
Layout harmony() { return layoutOf<HarmonyEngineProcessor, HarmonyEngineEditor, list, &HarmonyEngineEditor::mixKnob>(); }

struct Case
{
    const char* name;
    juce::File bundle;
    Layout (*layout)();
    // The value box's parameter.
    const char* parameterTitle;
    // A pick in the list changes parameters (a preset).
    bool pickChangesParameters;
};

const Case cases[] {
    { "tuner, preset list", juce::File (juce::String (SORIVANTA_TUNE_VST3)), tuner<presetBox>, "Flex-Tune", true },
    { "tuner, Mode list", juce::File (juce::String (SORIVANTA_TUNE_VST3)), tuner<modeBox>, "Flex-Tune", false },
    { "tuner, engine list", juce::File (juce::String (SORIVANTA_TUNE_VST3)), tuner<engineBox>, "Flex-Tune", false },
    { "harmony, preset list", juce::File (juce::String (SORIVANTA_HARMONY_VST3)), harmony<presetBox>, "Mix", true },
    { "harmony, Mode list", juce::File (juce::String (SORIVANTA_HARMONY_VST3)), harmony<modeBox>, "Mix", false },
    { "harmony, engine list", juce::File (juce::String (SORIVANTA_HARMONY_VST3)), harmony<engineBox>, "Mix", false },
};

class User
{
public:
    // `pump` serves the host's GUI for the given milliseconds.
    User (Display* d, std::function<void (int)> pumpHost) : display (d), pump (std::move (pumpHost)) {}

    // A quick click: press and release are both queued before the plug-in reads either, and so
    // before the focus events that its answer to the press brings.
    void clickAtRoot (int x, int y, int settleMs = 300)
    {
        XTestFakeMotionEvent (display, -1, x, y, CurrentTime);
        XSync (display, False);
        pump (30);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XTestFakeButtonEvent (display, 1, False, 20);
        XSync (display, False);
        pump (settleMs);
    }

    // A click whose press and release are queued at once, read by the host's GUI thread `lateMs`
    // after they happened (it was busy): what the plug-in then asks for is stamped later than the
    // click, and the window manager's answer to the press, stamped with the click's time, cannot
    // outdo it.
    void clickAtRootReadLate (int x, int y, int lateMs, int settleMs)
    {
        XTestFakeMotionEvent (display, -1, x, y, CurrentTime);
        XSync (display, False);
        pump (100);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XSync (display, False);
        std::this_thread::sleep_for (std::chrono::milliseconds (lateMs));
        pump (settleMs);
    }

    void type (std::initializer_list<KeySym> keys)
    {
        for (auto key : keys)
        {
            const auto code = XKeysymToKeycode (display, key);
            XTestFakeKeyEvent (display, code, True, CurrentTime);
            XSync (display, False);
            pump (30);
            XTestFakeKeyEvent (display, code, False, CurrentTime);
            XSync (display, False);
            pump (60);
        }
        pump (200);
    }

    // Keys an XEmbed embedder forwards to the plug-in's window while it holds the X focus itself,
    // as GTK's socket does.
    void forward (::Window plugWindow, std::initializer_list<KeySym> keys)
    {
        for (auto key : keys)
        {
            for (const bool press : { true, false })
            {
                XEvent e {};
                e.xkey.type = press ? KeyPress : KeyRelease;
                e.xkey.display = display;
                e.xkey.window = plugWindow;
                e.xkey.root = DefaultRootWindow (display);
                e.xkey.subwindow = None;
                e.xkey.time = CurrentTime;
                e.xkey.keycode = XKeysymToKeycode (display, key);
                e.xkey.same_screen = True;
                XSendEvent (display, plugWindow, False, NoEventMask, &e);
                XSync (display, False);
                pump (press ? 30 : 60);
            }
        }
        pump (200);
    }

private:
    Display* display;
    std::function<void (int)> pump;
};

std::set<::Window> viewableTopLevels (Display* d)
{
    std::set<::Window> result;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree (d, DefaultRootWindow (d), &root, &parent, &children, &count) != 0)
    {
        for (unsigned i = 0; i < count; ++i)
        {
            XWindowAttributes a {};
            if (XGetWindowAttributes (d, children[i], &a) != 0 && a.map_state == IsViewable)
                result.insert (children[i]);
        }
        XFree (children);
    }
    return result;
}

// The top-level window that a click at a root position brings up (the list a box opens), or 0.
::Window clickOpensWindow (Display* d, User& user, int x, int y)
{
    const auto before = viewableTopLevels (d);
    user.clickAtRoot (x, y);
    ::Window opened = 0;
    for (auto w : viewableTopLevels (d))
        if (before.count (w) == 0)
            opened = w;
    return opened;
}

::Window inputFocus (Display* d)
{
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus (d, &focus, &revert);
    return focus;
}

juce::String valueText (Steinberg::Vst::IEditController& controller, Steinberg::Vst::ParamID id)
{
    Steinberg::Vst::String128 text {};
    controller.getParamStringByValue (id, controller.getParamNormalized (id), text);
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

std::vector<double> allValues (Steinberg::Vst::IEditController& controller)
{
    std::vector<double> values;
    for (Steinberg::int32 i = 0; i < controller.getParameterCount(); ++i)
    {
        Steinberg::Vst::ParameterInfo info {};
        controller.getParameterInfo (i, info);
        values.push_back (controller.getParamNormalized (info.id));
    }
    return values;
}

bool hostGotKeyPress (Display* d, ::Window w)
{
    XSync (d, False);
    XEvent e;
    bool got = false;
    while (XCheckTypedWindowEvent (d, w, KeyPress, &e))
        got = true;
    return got;
}

// Every window below `w` (depth first), `w` itself not included.
void descendantsOf (Display* d, ::Window w, std::vector<::Window>& into)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree (d, w, &root, &parent, &children, &count) == 0)
        return;
    for (unsigned i = 0; i < count; ++i)
    {
        into.push_back (children[i]);
        descendantsOf (d, children[i], into);
    }
    if (children != nullptr)
        XFree (children);
}

bool isWithin (Display* d, ::Window w, ::Window ancestor)
{
    while (w != 0 && w != PointerRoot)
    {
        if (w == ancestor)
            return true;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree (d, w, &root, &parent, &children, &count) == 0)
            return false;
        if (children != nullptr)
            XFree (children);
        w = parent;
    }
    return false;
}

bool hasProperty (Display* d, ::Window w, const char* name)
{
    int count = 0;
    bool found = false;
    const auto atom = XInternAtom (d, name, False);
    if (auto* atoms = XListProperties (d, w, &count))
    {
        for (int i = 0; i < count; ++i)
            found = found || atoms[i] == atom;
        XFree (atoms);
    }
    return found;
}

bool takesPartInTakeFocus (Display* d, ::Window w)
{
    Atom* protocols = nullptr;
    int count = 0;
    bool found = false;
    if (XGetWMProtocols (d, w, &protocols, &count) != 0)
    {
        for (int i = 0; i < count; ++i)
            found = found || protocols[i] == XInternAtom (d, "WM_TAKE_FOCUS", False);
        XFree (protocols);
    }
    return found;
}

// A window manager's WM_TAKE_FOCUS message to a client's window.
void sendTakeFocus (Display* d, ::Window w, Time time)
{
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom (d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long) XInternAtom (d, "WM_TAKE_FOCUS", False);
    e.xclient.data.l[1] = (long) time;
    XSendEvent (d, w, False, NoEventMask, &e);
    XSync (d, False);
}

// "0x... (WxH, ...)" for messages about the X focus.
std::string describeWindow (Display* d, ::Window w, ::Window pluginWindow)
{
    char text[32];
    std::snprintf (text, sizeof (text), "0x%lx", (unsigned long) w);
    std::string result = text;
    XWindowAttributes a {};
    if (w > PointerRoot && XGetWindowAttributes (d, w, &a) != 0)
        result += " (" + std::to_string (a.width) + "x" + std::to_string (a.height)
                  + (w == pluginWindow ? ", the plug-in's window)" : a.c_class == InputOnly ? ", input-only)" : ")");
    return result;
}

// A JUCE host on a desktop: the plug-in's editor (the framework's VST3 hosting, which embeds the
// view with its XEmbedComponent) in a DocumentWindow with the window manager's title bar. Each
// click into the plug-in makes the window manager focus the host's window and send it
// WM_TAKE_FOCUS stamped with the click's time; the host answers by putting the X focus on its 1x1
// key proxy window. When the host reads that message after the plug-in has asked for the focus
// and both requests fall within the click's millisecond, the X server takes the host's last, and
// the value box the click opened lost the keys (10 of 80 first clicks after a list pick in such a
// host; about 1 in 100 here, where the host's GUI thread is this test's). So that this is not left
// to chance, the host reads each click into the value box a few milliseconds late (the window
// manager's own message then always loses to the plug-in's request), and once the plug-in has
// handled the click that message comes a second time, stamped CurrentTime, which the server takes.
TEST (EditorKeyboardHost, FirstClickIntoTheValueBoxAfterAListPickInAFramedJuceHost)
{
    auto* d = static_cast<Display*> (x11host::hostDisplay());
    ASSERT_NE (d, nullptr) << "no X display: this test needs one (run it under xvfb-run)";
    int xtestEvent = 0, xtestError = 0, major = 0, minor = 0;
    ASSERT_TRUE (XTestQueryExtension (d, &xtestEvent, &xtestError, &major, &minor)) << "the X server lacks XTest";

    x11host::installHostErrorHandlers();
    // As on a desktop, the window manager runs before the host opens its windows: the framework
    // looks up the window manager's atoms (WM_TAKE_FOCUS among them) once, for its connection.
    x11host::WindowManager windowManager;
    ASSERT_TRUE (windowManager.isRunning()) << "a native title bar needs a window manager: " << windowManager.problem();

    const auto pump = [] (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); };
    User user (d, pump);
    const int trials = juce::jmax (1, juce::SystemStats::getEnvironmentVariable ("SORIVANTA_FRAMED_HOST_TRIALS", "4").getIntValue());
    const int values[] { 42, 17, 31, 64, 23, 58 };
    int lost = 0, total = 0;
    std::string lostTrials;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // As a JUCE host does: the plug-in and its editor first, then the host's window.
        auto loaded = loadVst3 (c.bundle.getFullPathName());
        ASSERT_NE (loaded.instance, nullptr) << loaded.error;
        auto* parameter = findParameter (*loaded.instance, c.parameterTitle);
        ASSERT_NE (parameter, nullptr);
        auto* editor = loaded.instance->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        juce::DocumentWindow window ("host", juce::Colours::black, juce::DocumentWindow::allButtons);
        window.setUsingNativeTitleBar (true);
        window.setContentOwned (editor, true);
        window.centreWithSize (editor->getWidth(), editor->getHeight());
        window.setVisible (true);
        // The framework's connection is open: the host's handlers replace the ones it installed.
        x11host::installHostErrorHandlers();
        const auto layout = c.layout();
        ASSERT_FALSE (layout.list.isEmpty() || layout.valueBox.isEmpty());
        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto hostWindow = (::Window) peer->getNativeHandle();
        ASSERT_TRUE (takesPartInTakeFocus (d, hostWindow)) << "the host's window does not take part in WM_TAKE_FOCUS, as "
                                                               "a JUCE window on a desktop does";

        // The plug-in's window: the one below the host's window that speaks XEmbed; and the host's
        // key proxy, a 1x1 input-only window of its own.
        ::Window pluginWindow = 0, keyProxy = 0;
        ASSERT_TRUE (editoruser::runLoopUntil ([&]
        {
            std::vector<::Window> below;
            descendantsOf (d, hostWindow, below);
            pluginWindow = keyProxy = 0;
            for (auto w : below)
            {
                XWindowAttributes a {};
                if (XGetWindowAttributes (d, w, &a) == 0)
                    continue;
                if (pluginWindow == 0 && hasProperty (d, w, "_XEMBED_INFO") && a.map_state == IsViewable
                    && a.width == editor->getWidth())
                    pluginWindow = w;
                if (a.c_class == InputOnly && a.width == 1 && a.height == 1)
                    keyProxy = w;
            }
            return pluginWindow != 0 && keyProxy != 0;
        }, 10000)) << "the plug-in's window did not show in the host's";
        EXPECT_TRUE (editoruser::runLoopUntil ([&] { return isWithin (d, inputFocus (d), hostWindow); }, 5000))
            << "the window manager did not focus the host's window";
        pump (300);

        const double scale = (double) editor->getWidth() / layout.width;
        const auto at = [&] (juce::Point<int> p, int& x, int& y)
        {
            const auto inPeer = peer->getComponent().getLocalPoint (editor, juce::Point<int> (juce::roundToInt (p.x * scale),
                                                                                             juce::roundToInt (p.y * scale)));
            ::Window child = 0;
            XTranslateCoordinates (d, hostWindow, DefaultRootWindow (d), inPeer.x, inPeer.y, &x, &y, &child);
        };
        int x = 0, y = 0;
        at (layout.valueBox.getCentre(), x, y);

        for (int trial = 0; trial < trials; ++trial, ++total)
        {
            SCOPED_TRACE ("trial " + std::to_string (trial + 1));
            // The list, opened with a click on the box, and an item in it.
            int lx = 0, ly = 0;
            at (layout.list.getCentre(), lx, ly);
            const auto popup = clickOpensWindow (d, user, lx, ly);
            XWindowAttributes list {};
            ASSERT_TRUE (popup != 0 && XGetWindowAttributes (d, popup, &list) != 0) << "the box opened no list";
            user.clickAtRoot (list.x + list.width / 2, list.y + list.height * (trial % 2 == 0 ? 3 : 2) / 4);
            EXPECT_EQ (viewableTopLevels (d).count (popup), 0u) << "the list stayed open";

            // One click into the value box; the host's answer to the window manager's message for
            // it counts after the plug-in's own request. Then a value typed.
            const int value = values[total % std::size (values)];
            const auto expected = juce::String (value) + " %";
            user.clickAtRootReadLate (x, y, 5, 40);
            sendTakeFocus (d, hostWindow, CurrentTime);
            pump (300);
            const auto focus = inputFocus (d);
            user.type ({ (KeySym) (XK_0 + value / 10), (KeySym) (XK_0 + value % 10), XK_Return });
            editoruser::runLoopUntil ([&] { return parameter->getText (parameter->getValue(), 100) == expected; }, 1000);
            const auto got = parameter->getText (parameter->getValue(), 100);
            if (got != expected || ! isWithin (d, focus, pluginWindow))
            {
                ++lost;
                lostTrials += std::string (c.name) + ", trial " + std::to_string (trial + 1) + ": X focus "
                              + describeWindow (d, focus, pluginWindow) + ", " + c.parameterTitle + " " + got.toStdString() + "; ";
            }
        }

        // The host's own title bar clicked right after the value box: the keyboard goes to the
        // host's window, and the plug-in does not take it back.
        const auto valueBefore = parameter->getText (parameter->getValue(), 100);
        user.clickAtRootReadLate (x, y, 5, 100);
        int windowX = 0, windowY = 0;
        {
            ::Window child = 0;
            XTranslateCoordinates (d, hostWindow, DefaultRootWindow (d), 0, 0, &windowX, &windowY, &child);
        }
        user.clickAtRootReadLate (windowX + editor->getWidth() / 2, windowY - 8, 5, 300);
        EXPECT_EQ (inputFocus (d), keyProxy) << "after a click on the host's title bar the X focus is on "
                                             << describeWindow (d, inputFocus (d), pluginWindow) << ", not on the host's key proxy";
        user.type ({ XK_9, XK_9, XK_Return });
        EXPECT_EQ (parameter->getText (parameter->getValue(), 100), valueBefore) << "keys meant for the host reached the plug-in";

        window.clearContentComponent();
        pump (100);
    }
    EXPECT_EQ (lost, 0) << lost << " of " << total << " first clicks into a value box after a list pick lost the keys: " << lostTrials;
    std::printf ("framed JUCE host: %d of %d first clicks into a value box after a list pick lost the keys\n", lost, total);
}

TEST (EditorKeyboardHost, ValueTypedAfterAListPickReachesTheValueBox)
{
    auto* d = static_cast<Display*> (x11host::hostDisplay());
    ASSERT_NE (d, nullptr) << "no X display: this test needs one (run it under xvfb-run)";
    int xtestEvent = 0, xtestError = 0, major = 0, minor = 0;
    ASSERT_TRUE (XTestQueryExtension (d, &xtestEvent, &xtestError, &major, &minor)) << "the X server lacks XTest";
    vst3::HostGui gui (true);
    x11host::installHostErrorHandlers();
    User user (d, [&] (int ms) { gui.pump (ms); });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto layout = c.layout();
        ASSERT_FALSE (layout.list.isEmpty() || layout.valueBox.isEmpty());

        juce::String error;
        auto module = RawVst3Module::open (c.bundle, error);
        ASSERT_NE (module, nullptr) << error;
        auto instance = vst3::Instance::create (*module, error);
        ASSERT_NE (instance, nullptr) << error;
        auto& controller = instance->editController();
        const auto id = instance->parameterId (c.parameterTitle);
        ASSERT_NE (id, Steinberg::Vst::kNoParamId);

        constexpr int hostMargin = 120;
        auto editor = std::make_unique<EmbeddedEditor> (gui, controller, hostMargin);
        ASSERT_TRUE (editor->isOpen());
        const auto size = editor->size();
        ASSERT_GT (size.getWidth(), 0);
        const double scale = (double) size.getWidth() / layout.width;
        const auto at = [&] (juce::Point<int> p, int& x, int& y)
        { editor->toRoot (juce::roundToInt (p.x * scale), juce::roundToInt (p.y * scale), x, y); };

        // As a window manager gives the focus to the host's window.
        XSetInputFocus (d, editor->topWindow(), RevertToParent, CurrentTime);
        XSync (d, False);
        gui.pump (400);
        EXPECT_EQ (inputFocus (d), editor->topWindow()) << "an untouched editor took the X focus";

        // The list: opened with a click on the box, an item picked with a click into it.
        // (Picking the item picked last changes nothing: a combo box reports changes only.)
        const auto pickFromList = [&] (bool firstPick)
        {
            const auto valuesBefore = allValues (controller);
            int lx = 0, ly = 0;
            at (layout.list.getCentre(), lx, ly);
            const auto popup = clickOpensWindow (d, user, lx, ly);
            XWindowAttributes list {};
            if (popup == 0 || XGetWindowAttributes (d, popup, &list) == 0)
                return false;
            // Below a preset list's "Factory" heading: one of the factory presets.
            user.clickAtRoot (list.x + list.width / 2, list.y + list.height * 3 / 4);
            EXPECT_EQ (viewableTopLevels (d).count (popup), 0u) << "the list stayed open";
            if (c.pickChangesParameters && firstPick)
            {
                EXPECT_NE (allValues (controller), valuesBefore) << "no preset was picked";
            }
            return true;
        };
        ASSERT_TRUE (pickFromList (true)) << "the box opened no list";

        // The value box: a click opens its text field, the keys go there.
        int x = 0, y = 0;
        at (layout.valueBox.getCentre(), x, y);
        user.clickAtRoot (x, y);
        user.type ({ XK_4, XK_2, XK_Return });
        EXPECT_EQ (valueText (controller, id), "42 %") << c.parameterTitle << " did not get what was typed";

        // The host's own window clicked and given the focus: its keys stay its own.
        hostGotKeyPress (d, editor->topWindow());
        user.clickAtRoot (x + (int) (size.getWidth() - layout.valueBox.getCentreX() * scale) + hostMargin / 2, y);
        XSetInputFocus (d, editor->topWindow(), RevertToParent, CurrentTime);
        XSync (d, False);
        gui.pump (300);
        EXPECT_EQ (inputFocus (d), editor->topWindow()) << "the editor took the X focus back";
        user.type ({ XK_space });
        EXPECT_TRUE (hostGotKeyPress (d, editor->topWindow())) << "the host's window did not get its key";

        // An XEmbed embedder (GTK's socket, Ardour's): the list took the X focus and the embedder's
        // window went inactive. After the click into the value box the embedder says the focus is
        // ours, then its window manager hands the X focus to the embedder's toplevel, which puts it
        // on its focus window, `moveAfterMs` after the click.
        const auto clickInEmbedder = [&] (int moveAfterMs)
        {
            editor->sendXEmbed (x11host::xembedFocusOut);
            editor->sendXEmbed (x11host::xembedWindowDeactivate);
            user.clickAtRoot (x, y, moveAfterMs);
            editor->sendXEmbed (x11host::xembedWindowActivate);
            editor->sendXEmbed (x11host::xembedFocusIn);
            XSetInputFocus (d, editor->focusWindow(), RevertToParent, CurrentTime);
            XSync (d, False);
            gui.pump (300);
        };
        editor->sendXEmbed (x11host::xembedWindowActivate);
        editor->sendXEmbed (x11host::xembedFocusIn);
        ASSERT_TRUE (pickFromList (false)) << "the box opened no list";

        // Well after the click: the embedder forwards the keys.
        clickInEmbedder (700);
        user.forward (editor->pluginWindow(), { XK_1, XK_7, XK_Return });
        EXPECT_EQ (valueText (controller, id), "17 %") << c.parameterTitle << " did not get the keys an XEmbed embedder forwarded";

        // Right behind the click (as the window manager's activation comes): the plug-in's window
        // asks for the X focus again and gets every key.
        clickInEmbedder (60);
        EXPECT_EQ (inputFocus (d), editor->pluginWindow()) << "the click's request for the X focus was not made again";
        user.type ({ XK_3, XK_1, XK_Return });
        EXPECT_EQ (valueText (controller, id), "31 %") << c.parameterTitle << " did not get what was typed after the embedder's focus move";

        // A click into the value box (the embedder's socket takes the focus with it and says so),
        // then, `afterMs` after it, one into a text field of the host: the embedder puts the X
        // focus on its focus window and says XEMBED_FOCUS_OUT, in either order. The host keeps
        // the keyboard.
        struct Leave
        {
            const char* name;
            bool moveFirst;
            int afterMs;
        };
        for (const auto& leave : { Leave { "the focus moved, then XEMBED_FOCUS_OUT, 100 ms after the click", true, 100 },
                                   Leave { "XEMBED_FOCUS_OUT, then the focus moved, 100 ms after the click", false, 100 },
                                   Leave { "the focus moved, then XEMBED_FOCUS_OUT, 800 ms after the click", true, 800 } })
        {
            SCOPED_TRACE (leave.name);
            user.clickAtRoot (x, y, 30);
            editor->sendXEmbed (x11host::xembedFocusIn);
            gui.pump (leave.afterMs);
            const auto moveFocus = [&]
            {
                XSetInputFocus (d, editor->focusWindow(), RevertToParent, CurrentTime);
                XSync (d, False);
            };
            if (leave.moveFirst)
                moveFocus();
            editor->sendXEmbed (x11host::xembedFocusOut);
            if (! leave.moveFirst)
                moveFocus();
            gui.pump (300);
            EXPECT_EQ (inputFocus (d), editor->focusWindow()) << "the plug-in took the X focus back from the host";
        }

        editor.reset();
        gui.pump (100);
        instance.reset();
        module.reset();
    }
}

} // namespace

#else
TEST (EditorKeyboardHost, PluginsBuilt)
{
    FAIL() << "both plug-ins must be built for this test (SORIVANTA_BUILD_PLUGINS)";
}
#endif
