// Typing into an editor embedded in a host's window, through a real X server: a user opens a list
// (the preset box) and picks an item, clicks a value box and types a value. Every step goes
// through the window as X events (XTest), so the X focus moves as it does in a host: the
// plug-in's window asks for it on a click, and the focus events arrive after the click.
#include "tests/support/PluginHost.h"
#include "tests/support/Vst3Session.h"
#include "tests/support/X11EditorHost.h"

#include "harmony/HarmonyEngineEditor.h"
#include "harmony/HarmonyEngineProcessor.h"
#include "tuner/TunerEditor.h"
#include "tuner/TunerProcessor.h"

#include <gtest/gtest.h>

#include <set>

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
    User (Display* d, vst3::HostGui& g) : display (d), gui (g) {}

    // A quick click: press and release are both queued before the plug-in reads either, and so
    // before the focus events that its answer to the press brings.
    void clickAtRoot (int x, int y, int settleMs = 300)
    {
        XTestFakeMotionEvent (display, -1, x, y, CurrentTime);
        XSync (display, False);
        gui.pump (30);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XTestFakeButtonEvent (display, 1, False, 20);
        XSync (display, False);
        gui.pump (settleMs);
    }

    void type (std::initializer_list<KeySym> keys)
    {
        for (auto key : keys)
        {
            const auto code = XKeysymToKeycode (display, key);
            XTestFakeKeyEvent (display, code, True, CurrentTime);
            XSync (display, False);
            gui.pump (30);
            XTestFakeKeyEvent (display, code, False, CurrentTime);
            XSync (display, False);
            gui.pump (60);
        }
        gui.pump (200);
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
                gui.pump (press ? 30 : 60);
            }
        }
        gui.pump (200);
    }

private:
    Display* display;
    vst3::HostGui& gui;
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

TEST (EditorKeyboardHost, ValueTypedAfterAListPickReachesTheValueBox)
{
    auto* d = static_cast<Display*> (x11host::hostDisplay());
    ASSERT_NE (d, nullptr) << "no X display: this test needs one (run it under xvfb-run)";
    int xtestEvent = 0, xtestError = 0, major = 0, minor = 0;
    ASSERT_TRUE (XTestQueryExtension (d, &xtestEvent, &xtestError, &major, &minor)) << "the X server lacks XTest";
    vst3::HostGui gui (true);
    x11host::installHostErrorHandlers();
    User user (d, gui);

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
            const auto before = viewableTopLevels (d);
            const auto valuesBefore = allValues (controller);
            int lx = 0, ly = 0;
            at (layout.list.getCentre(), lx, ly);
            user.clickAtRoot (lx, ly);
            ::Window popup = 0;
            for (auto w : viewableTopLevels (d))
                if (before.count (w) == 0)
                    popup = w;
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
        editor->sendXEmbed (x11host::xembedFocusOut);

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
