#include "harmony/HarmonyEngineEditor.h"
#include "harmony/HarmonyEngineProcessor.h"
#include "tests/support/EditorUser.h"
#include "tuner/TunerEditor.h"
#include "tuner/TunerProcessor.h"

#include <gtest/gtest.h>

#include <memory>

// A width stored on a large monitor (twice the design size) and opened on a smaller one: the
// window fits the user area of its display, the stored width stays for the large monitor. Run
// under a virtual display smaller than twice either design size (1280 x 1024).
namespace
{
void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// How the editor is put on screen: in a window of its own with a title bar, as the standalone
// program does, or in a plain window without one, as a host embeds it.
enum class Holder
{
    ownWindow,
    embedded
};

// A window like the standalone program's that leaves the keyboard focus where it is: tests of
// other executables type into their own windows on the same display meanwhile.
struct OwnWindow : juce::DocumentWindow
{
    OwnWindow() : juce::DocumentWindow ("editor", juce::Colours::black, juce::DocumentWindow::closeButton) {}
    int getDesktopWindowStyleFlags() const override
    {
        return juce::DocumentWindow::getDesktopWindowStyleFlags() | juce::ComponentPeer::windowIgnoresKeyPresses;
    }
};

// Follows the editor's size, as the VST3 wrapper's component between host window and editor does.
struct Embedding : juce::Component
{
    void childBoundsChanged (juce::Component* child) override { setSize (child->getWidth(), child->getHeight()); }
};

struct Shown
{
    Shown (juce::Component& editor, Holder holder)
    {
        editoruser::ignoreXErrorsLikeAHost();
        if (holder == Holder::ownWindow)
        {
            auto w = std::make_unique<OwnWindow>();
            w->setUsingNativeTitleBar (true);
            w->setContentNonOwned (&editor, true);
            w->setTopLeftPosition (40, 30);
            w->setVisible (true);
            window = std::move (w);
        }
        else
        {
            window = std::make_unique<Embedding>();
            window->setSize (editor.getWidth(), editor.getHeight());
            window->addAndMakeVisible (editor);
            window->addToDesktop (0);
            window->setVisible (true);
        }
    }

    ~Shown()
    {
        if (auto* w = dynamic_cast<juce::DocumentWindow*> (window.get()))
            w->clearContentComponent();
        else
            window->removeAllChildren();
    }

    std::unique_ptr<juce::Component> window;
};

template <typename P> struct Product;
template <> struct Product<HarmonyEngineProcessor>
{
    using Editor = HarmonyEngineEditor;
};
template <> struct Product<TunerProcessor>
{
    using Editor = TunerEditor;
};
} // namespace

template <typename P> class EditorScreenFit : public ::testing::Test {};
using Processors = ::testing::Types<HarmonyEngineProcessor, TunerProcessor>;
TYPED_TEST_SUITE (EditorScreenFit, Processors);

TYPED_TEST (EditorScreenFit, AWindowWiderThanTheScreenFitsItsDisplayAndKeepsTheStoredWidth)
{
    using Editor = typename Product<TypeParam>::Editor;
    constexpr int designWidth = Editor::designWidth, designHeight = Editor::designHeight;
    ASSERT_TRUE (editoruser::haveDisplay()) << "needs a display (run under xvfb-run)";
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display found";

    for (const auto holder : { Holder::ownWindow, Holder::embedded })
    {
        SCOPED_TRACE (holder == Holder::ownWindow ? "own window" : "embedded");
        TypeParam processor;
        processor.parameters.state.setProperty ("editorWidth", 2 * designWidth, nullptr);
        Editor editor (processor);
        Shown shown (editor, holder);
        auto& window = *shown.window;

        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getScreenBounds());
        ASSERT_NE (display, nullptr);
        const auto area = display->userArea;
        ASSERT_LT (area.getHeight(), 2 * designHeight) << "the display must be smaller than twice the design size";

        // The whole window, its frame included, inside the user area.
        const auto frame = peer->getFrameSizeIfPresent() ? *peer->getFrameSizeIfPresent() : juce::BorderSize<int>();
        const auto outer = [&] { return frame.addedTo (window.getScreenBounds()); };
        EXPECT_TRUE (editoruser::runLoopUntil ([&] { return area.contains (outer()); }, 5000))
            << "window " << outer().toString() << " on a user area of " << area.toString();

        // At the design aspect, as large as fits: one pixel wider and its height would not.
        const int width = editor.getWidth(), height = editor.getHeight();
        EXPECT_EQ (height, juce::roundToInt ((double) width * designHeight / designWidth));
        const int aroundWidth = outer().getWidth() - width, aroundHeight = outer().getHeight() - height;
        EXPECT_GT (juce::roundToInt ((double) (width + 1) * designHeight / designWidth) + aroundHeight, area.getHeight())
            << width << " x " << height << " is smaller than the screen needs";
        EXPECT_LE (width + aroundWidth, area.getWidth());
        EXPECT_FLOAT_EQ (editor.content.getTransform().mat00,
                         juce::jmin ((float) width / (float) designWidth, (float) height / (float) designHeight));

        // The width for the large monitor stays, until the user picks another.
        EXPECT_TRUE (processor.parameters.state.getProperty ("editorWidth").equalsWithSameType (2 * designWidth));
        pump (50);
        editor.setSize (designWidth, designHeight);
        EXPECT_EQ ((int) processor.parameters.state.getProperty ("editorWidth"), designWidth);
    }
}

// A stored width that fits is what opens, and nothing is written.
TYPED_TEST (EditorScreenFit, AWindowThatFitsOpensAtItsStoredWidth)
{
    using Editor = typename Product<TypeParam>::Editor;
    ASSERT_TRUE (editoruser::haveDisplay()) << "needs a display (run under xvfb-run)";

    TypeParam processor;
    const int stored = Editor::designWidth * 9 / 8;
    processor.parameters.state.setProperty ("editorWidth", stored, nullptr);
    Editor editor (processor);
    Shown shown (editor, Holder::ownWindow);
    pump (200);
    EXPECT_EQ (editor.getWidth(), stored);
    EXPECT_TRUE (processor.parameters.state.getProperty ("editorWidth").equalsWithSameType (stored));
}
