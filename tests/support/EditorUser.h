#pragma once

// What a user does with an editor, for the editors' tests: moving its controls, and using the save
// window as a real window, where keys go in through the window's peer to whatever has the keyboard
// focus, as the operating system delivers them (that part needs a display).

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <vector>

namespace editoruser
{
inline bool haveDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

// A host keeps X errors from ending the process (a display without a window manager lacks atoms
// that the framework asks for); a test process has to do the same before it opens a window. The
// framework's own display connection comes first, so that this handler is the one left in place.
inline int ignoreXError (void*, void*) { return 0; }

inline void ignoreXErrorsLikeAHost()
{
    juce::Desktop::getInstance();
    if (auto* x11 = dlopen ("libX11.so.6", RTLD_LAZY))
        if (auto* setHandler = dlsym (x11, "XSetErrorHandler"))
            reinterpret_cast<void* (*) (int (*) (void*, void*))> (setHandler) (ignoreXError);
}

// Until the end of the scope the framework reports these displays (scale 1, all of each a user
// area) instead of the real ones, which come back by a refresh. Nothing may be on the screen
// meanwhile.
struct DisplaysReported
{
    struct Area
    {
        juce::Rectangle<int> total;
        bool main;
    };

    explicit DisplaysReported (std::initializer_list<Area> areas)
    {
        auto& list = displays().displays;
        list.clearQuick();
        for (const auto& area : areas)
        {
            juce::Displays::Display d {};
            d.totalArea = d.userArea = area.total;
            d.topLeftPhysical = area.total.getTopLeft();
            d.scale = 1.0;
            d.dpi = 96.0;
            d.isMain = area.main;
            list.add (d);
        }
    }

    ~DisplaysReported() { displays().refresh(); }

    static juce::Displays& displays() { return const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays()); }

    JUCE_DECLARE_NON_COPYABLE (DisplaysReported)
};

// A display that takes any editor at twice its design size, with room for a host's window around.
struct LargeDisplay : DisplaysReported
{
    LargeDisplay() : DisplaysReported ({ { { 0, 0, 3840, 2160 }, true } }) {}
};

// Runs the message loop until the condition holds or the time is up; says whether it held.
inline bool runLoopUntil (std::function<bool()> condition, int timeoutMs = 2000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

// Every parameter of the processor by ID, with its normalised value.
inline std::map<juce::String, float> parameterValues (juce::AudioProcessor& processor)
{
    std::map<juce::String, float> values;
    for (auto* p : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
            values[withId->paramID] = p->getValue();
    return values;
}

// Moves a control as a user does (a slider to a new value, a box to another item, a click on a
// switch) and says what the bound parameter should now hold, as a plain value of `intended`.
inline float moveControl (juce::Component& control, juce::RangedAudioParameter& intended)
{
    const float now = intended.getValue();
    if (auto* slider = dynamic_cast<juce::Slider*> (&control))
    {
        const float target = intended.convertFrom0to1 (std::abs (now - 0.3f) > 0.1f ? 0.3f : 0.7f);
        slider->setValue (target, juce::sendNotificationSync);
        return target;
    }
    if (auto* box = dynamic_cast<juce::ComboBox*> (&control))
    {
        const int currentIndex = juce::roundToInt (intended.convertFrom0to1 (now));
        const int items = box->getNumItems();
        if (items == 0)
            return -1.0f;
        const int id = box->getItemId (items - 1) - 1 != currentIndex ? box->getItemId (items - 1) : box->getItemId (0);
        box->setSelectedId (id, juce::sendNotificationSync);
        return (float) (id - 1);
    }
    if (auto* button = dynamic_cast<juce::Button*> (&control))
    {
        const bool wasOn = button->getToggleState();
        button->triggerClick();
        runLoopUntil ([&] { return button->getToggleState() != wasOn; }, 1000);
        return now > 0.5f ? 0.0f : 1.0f;
    }
    return -1.0f;
}

struct Binding
{
    const char* parameterId;
    juce::Component* control;
};

// Moves each control as a user does and expects its own parameter, and no other, to follow; the
// table together with `withoutControl` must name every parameter of the state.
inline void expectEachControlMovesItsOwnParameter (juce::AudioProcessorValueTreeState& state,
                                                   const std::vector<Binding>& bindings,
                                                   std::set<juce::String> withoutControl)
{
    auto& processor = state.processor;
    for (const auto& b : bindings)
        withoutControl.insert (b.parameterId);
    std::set<juce::String> all;
    for (const auto& [id, value] : parameterValues (processor))
        all.insert (id);
    EXPECT_EQ (withoutControl, all);

    for (const auto& b : bindings)
    {
        SCOPED_TRACE (b.parameterId);
        auto* intended = state.getParameter (b.parameterId);
        ASSERT_NE (intended, nullptr);
        const auto before = parameterValues (processor);
        const float expected = moveControl (*b.control, *intended);
        const auto& range = intended->getNormalisableRange();
        EXPECT_NEAR (intended->convertFrom0to1 (intended->getValue()), expected, 1e-4f * (range.end - range.start));
        for (const auto& [id, value] : parameterValues (processor))
        {
            if (id != b.parameterId)
            {
                EXPECT_EQ (value, before.at (id)) << id << " moved too";
            }
        }
    }
}

struct StoredWidthCase
{
    juce::var stored;
    int width, height; // what the window opens at
};

// An editor opened on a state with a stored "editorWidth", on a display that takes it: the size it
// opens at, its content scaled to fit, and the tree holding the width the window has. A width
// within the limits stays exactly as stored, whatever its type.
template <typename Processor, typename Editor>
void expectStoredWidthsOpen (int designWidth, std::initializer_list<StoredWidthCase> cases, int widthWithinLimits)
{
    const LargeDisplay display;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored.toString());
        Processor processor;
        processor.parameters.state.setProperty ("editorWidth", c.stored, nullptr);
        Editor editor (processor);
        EXPECT_EQ (editor.getWidth(), c.width);
        EXPECT_EQ (editor.getHeight(), c.height);
        EXPECT_FLOAT_EQ (editor.content.getTransform().mat00, (float) c.width / (float) designWidth);
        EXPECT_EQ (editor.content.getTransform().mat11, editor.content.getTransform().mat00);
        EXPECT_EQ ((int) processor.parameters.state.getProperty ("editorWidth"), c.width);
    }

    for (const juce::var& stored : { juce::var (widthWithinLimits), juce::var (juce::String (widthWithinLimits)) })
    {
        Processor processor;
        processor.parameters.state.setProperty ("editorWidth", stored, nullptr);
        Editor editor (processor);
        EXPECT_EQ (editor.getWidth(), widthWithinLimits);
        EXPECT_TRUE (processor.parameters.state.getProperty ("editorWidth").equalsWithSameType (stored))
            << stored.toString();
    }
}

// A home folder of its own for the test's lifetime, so that the user's application-data folder
// is a fresh, empty one.
class ScopedHome
{
public:
    ScopedHome()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getNonexistentChildFile ("sorivanta-home", "", false);
        folder.createDirectory();
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedHome()
    {
        if (previous.isNotEmpty())
            setenv ("HOME", previous.toRawUTF8(), 1);
        else
            unsetenv ("HOME");
        folder.deleteRecursively();
    }

    // <appdata> as the framework finds it for this home.
    static juce::File appData() { return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory); }

    juce::File folder;
    juce::String previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedHome)
};

inline juce::TextEditor* findTextEditor (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* editor = dynamic_cast<juce::TextEditor*> (child))
            return editor;
        if (auto* inner = findTextEditor (*child))
            return inner;
    }
    return nullptr;
}

inline juce::KeyPress keyFor (juce::juce_wchar c, juce::ModifierKeys modifiers = {})
{
    return juce::KeyPress ((int) juce::CharacterFunctions::toUpperCase (c), modifiers, c);
}

// Clicks Save, waits for the save window, clicks into its name field, replaces the name by typing
// and presses Return there. Returns an empty string when that went as a user would see it,
// otherwise what went wrong; the save window is closed either way.
inline juce::String saveWithReturn (juce::Button& saveButton, const juce::String& name)
{
    saveButton.triggerClick();
    juce::AlertWindow* window = nullptr;
    runLoopUntil ([&] {
        window = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        return window != nullptr && window->isShowing();
    });
    if (window == nullptr)
        return "Save opened no window";

    juce::Component::SafePointer<juce::AlertWindow> safeWindow (window);
    auto closeWindow = [&] (juce::String problem)
    {
        if (safeWindow != nullptr)
            safeWindow->exitModalState (0);
        runLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; });
        return problem;
    };

    auto* field = findTextEditor (*window);
    auto* peer = window->getPeer();
    if (field == nullptr || peer == nullptr)
        return closeWindow ("the save window has no name field or is not on the screen");

    // The click into the field: the focus follows once the window has it.
    runLoopUntil ([&] {
        field->grabKeyboardFocus();
        return field->hasKeyboardFocus (false);
    });
    if (! field->hasKeyboardFocus (false))
        return closeWindow ("the name field cannot take the keyboard focus");

    peer->handleKeyPress (keyFor ('a', juce::ModifierKeys::commandModifier));
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
        peer->handleKeyPress (keyFor (p.getAndAdvance()));
    if (field->getText() != name)
        return closeWindow ("typing gave \"" + field->getText() + "\"");

    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    if (! runLoopUntil ([&] { return safeWindow == nullptr || ! safeWindow->isCurrentlyModal(); }))
        return closeWindow ("Return left the save window open");
    return {};
}
} // namespace editoruser
