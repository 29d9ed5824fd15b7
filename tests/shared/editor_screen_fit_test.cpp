#include "harmony/HarmonyEngineEditor.h"
#include "harmony/HarmonyEngineProcessor.h"
#include "shared/EditorFrame.h"
#include "tests/support/EditorUser.h"
#include "tuner/TunerEditor.h"
#include "tuner/TunerProcessor.h"

#include <gtest/gtest.h>

#include <memory>

// A width stored on a large monitor (twice the design size) and opened on a smaller one: the
// editor's first size leaves room for a host's window on the display it is about to open on, the
// window fits the user area of its display, and the stored width stays for the large monitor. Run
// under a virtual display smaller than twice either design size (1280 x 1024).
namespace
{
void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// A processor as the given wrapper (the standalone program, a plug-in format) makes it.
template <typename P> std::unique_ptr<P> makeProcessor (juce::AudioProcessor::WrapperType type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto processor = std::make_unique<P>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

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
        // The standalone program's editor opens at the stored width in a window of its own. An
        // editor in a host starts at a size for the display under the mouse, which need not be the
        // one the host opens it on: here one fitted to a larger display.
        auto owned = makeProcessor<TypeParam> (holder == Holder::ownWindow ? juce::AudioProcessor::wrapperType_Standalone
                                                                          : juce::AudioProcessor::wrapperType_VST3);
        auto& processor = *owned;
        processor.parameters.state.setProperty ("editorWidth", 2 * designWidth, nullptr);
        Editor editor (processor);
        if (holder == Holder::ownWindow)
            EXPECT_EQ (editor.getWidth(), 2 * designWidth);
        else
            editor.setSize (2 * designWidth, 2 * designHeight);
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

// The size an editor has before it is on any screen, which a host places its window by: as large as
// leaves room for a host's window (title bar above and as much again below, frame edges at the
// sides) on the display under the mouse, else on the main display; never below the lower limit;
// the stored width when that fits, and always in the standalone program, whose window is fitted once
// it is on the screen. The stored width stays as it was.
TYPED_TEST (EditorScreenFit, TheFirstSizeLeavesRoomForAHostWindowOnTheDisplayUnderTheMouse)
{
    using Editor = typename Product<TypeParam>::Editor;
    constexpr int designWidth = Editor::designWidth, designHeight = Editor::designHeight;
    ASSERT_TRUE (editoruser::haveDisplay()) << "needs a display (run under xvfb-run)";
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no display found";
    const juce::Point<int> mouse (100, 100);
    juce::Desktop::setMousePosition (mouse);
    ASSERT_EQ (juce::Desktop::getMousePosition(), mouse) << "the pointer cannot be moved";

    enum class Opens
    {
        fitted,   // the largest size that leaves the room on the display `fitsOn`
        stored,   // twice the design size
        smallest  // three quarters of the design size
    };
    const struct
    {
        const char* what;
        std::initializer_list<editoruser::DisplaysReported::Area> displays;
        juce::AudioProcessor::WrapperType wrapper;
        Opens opens;
        int fitsOn;
    } cases[] = {
        { "a 1600 x 1200 display", { { { 0, 0, 1600, 1200 }, true } }, juce::AudioProcessor::wrapperType_VST3, Opens::fitted, 0 },
        { "a 640 x 480 display", { { { 0, 0, 640, 480 }, true } }, juce::AudioProcessor::wrapperType_VST3, Opens::smallest, 0 },
        { "a 3840 x 2160 display", { { { 0, 0, 3840, 2160 }, true } }, juce::AudioProcessor::wrapperType_VST3, Opens::stored, 0 },
        { "the mouse on the smaller of two displays", { { { 1280, 0, 3840, 2160 }, true }, { { 0, 0, 1280, 1024 }, false } },
          juce::AudioProcessor::wrapperType_VST3, Opens::fitted, 1 },
        { "the mouse on the larger of two displays", { { { 0, 0, 3840, 2160 }, false }, { { 3840, 0, 1280, 1024 }, true } },
          juce::AudioProcessor::wrapperType_VST3, Opens::stored, 0 },
        { "the mouse on no display", { { { 2000, 0, 3840, 2160 }, false }, { { 5840, 0, 1280, 1024 }, true } },
          juce::AudioProcessor::wrapperType_VST3, Opens::fitted, 1 },
        { "the standalone program", { { { 0, 0, 1280, 1024 }, true } }, juce::AudioProcessor::wrapperType_Standalone,
          Opens::stored, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        editoruser::DisplaysReported reported (c.displays);
        auto processor = makeProcessor<TypeParam> (c.wrapper);
        processor->parameters.state.setProperty ("editorWidth", 2 * designWidth, nullptr);
        Editor editor (*processor);
        const int width = editor.getWidth(), height = editor.getHeight();

        EXPECT_EQ (height, juce::roundToInt ((double) width * designHeight / designWidth)) << width << " x " << height;
        EXPECT_FLOAT_EQ (editor.content.getTransform().mat00,
                         juce::jmin ((float) width / (float) designWidth, (float) height / (float) designHeight));
        if (c.opens == Opens::stored)
            EXPECT_EQ (width, 2 * designWidth);
        else if (c.opens == Opens::smallest)
            EXPECT_EQ (width, designWidth * 3 / 4);
        else
        {
            const auto area = editoruser::DisplaysReported::displays().displays[c.fitsOn].userArea;
            const int roomWidth = area.getWidth() - 2 * editorframe::hostFrameEdgeRoom;
            const int roomHeight = area.getHeight() - 2 * editorframe::hostTitleBarRoom;
            EXPECT_LE (width, roomWidth);
            EXPECT_LE (height, roomHeight) << width << " x " << height;
            EXPECT_TRUE (width + 1 > roomWidth || juce::roundToInt ((double) (width + 1) * designHeight / designWidth) > roomHeight)
                << width << " x " << height << " is smaller than the room on " << area.toString() << " needs";
        }
        EXPECT_TRUE (processor->parameters.state.getProperty ("editorWidth").equalsWithSameType (2 * designWidth))
            << "the stored width was rewritten";

        // The user's own size is stored, even the one the editor started at.
        editor.setSize (designWidth, designHeight);
        editor.setSize (width, height);
        EXPECT_EQ ((int) processor->parameters.state.getProperty ("editorWidth"), width);
    }
}
