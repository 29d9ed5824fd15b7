// A host that opens the editor in a window of its own with the window system's title bar and
// places that window by the size the editor has when the host makes it (centred on the screen, as
// a JUCE host's DocumentWindow does), on a screen smaller than twice the design size, with the
// width for twice the design size stored: the whole window, title bar included, is on the screen,
// and the stored width stays. The plug-ins are loaded through the framework's VST3 hosting, so the
// first size is the one the wrapper answers the host's getSize with.
//
// The test runs on a display of its own, a 1600 x 1200 Xvfb with openbox for the title bars,
// started before the framework opens a display. SORIVANTA_SCREENSHOT_DIR, when set, gets a picture
// of the screen with each host window on it.
#include "harmony/HarmonyEngineEditor.h"
#include "harmony/HarmonyEngineProcessor.h"
#include "shared/EditorFrame.h"
#include "tests/support/EditorUser.h"
#include "tests/support/OwnDisplay.h"
#include "tests/support/PluginHost.h"
#include "tuner/TunerEditor.h"
#include "tuner/TunerProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{
constexpr int screenWidth = 1600, screenHeight = 1200;

// Registered before the framework's own environment (tests/support/TestMain.cpp), so it is set up
// first and torn down last.
class OwnDisplayEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        display = std::make_unique<testsupport::OwnDisplay>();
        problem = display->start (screenWidth, screenHeight);
        if (problem.isEmpty())
            setenv ("DISPLAY", display->name().toRawUTF8(), 1);
    }

    void TearDown() override { display.reset(); }

    std::unique_ptr<testsupport::OwnDisplay> display;
    juce::String problem;
};

auto* const ownDisplay =
    static_cast<OwnDisplayEnvironment*> (::testing::AddGlobalTestEnvironment (new OwnDisplayEnvironment()));
} // namespace

#if defined(SORIVANTA_HARMONY_VST3) && defined(SORIVANTA_TUNE_VST3)

namespace
{
template <typename Processor, typename Editor> void expectHostWindowOnScreen (const char* bundle, const char* name)
{
    SCOPED_TRACE (name);
    constexpr int designWidth = Editor::designWidth, designHeight = Editor::designHeight;
    const juce::Rectangle<int> screen (0, 0, screenWidth, screenHeight);
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    ASSERT_EQ (display->totalArea, screen) << "not the test's own display";

    auto loaded = testsupport::loadVst3 (bundle);
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    const auto stored = testsupport::vst3HostState (testsupport::stateWithEditorWidth<Processor> (2 * designWidth));
    loaded.instance->setStateInformation (stored.getData(), (int) stored.getSize());
    // As a user opens the editor after the project has loaded: the plug-in's own thread has done what
    // the state load gave it. (When that thread is in a message of its own just then, the view gets
    // its editor, and the host its size, only when the view is attached.)
    testsupport::pumpMessages (300);

    // The size the host got from the view before anything is on screen: at the design aspect, from
    // the stored width, and no smaller than leaving room for a host's window around it needs.
    auto* editor = loaded.instance->createEditorIfNeeded();
    ASSERT_NE (editor, nullptr);
    const int firstWidth = editor->getWidth(), firstHeight = editor->getHeight();
    EXPECT_GT (firstWidth, designWidth) << "the stored width did not reach the plug-in";
    EXPECT_NEAR (firstWidth, (double) firstHeight * designWidth / designHeight, 1.0) << "not at the design aspect";
    EXPECT_GE (firstHeight, display->userArea.getHeight() - 2 * editorframe::hostTitleBarRoom - 1)
        << firstWidth << " x " << firstHeight << " is smaller than room for a host's window needs";

    {
        // Put on the desktop once placed: a window put there at its default 128 x 128 and moved
        // before openbox manages it can get that stale size back from openbox for a moment, which
        // the framework's VST3 host passes on to the view (a host's race; one run in four).
        juce::DocumentWindow window ("host", juce::Colours::black, 0, false);
        window.setUsingNativeTitleBar (true);
        window.setContentOwned (editor, true);
        window.centreWithSize (window.getWidth(), window.getHeight());
        window.addToDesktop();
        window.setVisible (true);

        // Framed by the window manager with a title bar, and settled: the same frame for 1.5 s
        // (the editor may still fit itself to the display it landed on).
        std::optional<testsupport::WindowFrame> frame;
        juce::Rectangle<int> last;
        auto since = juce::Time::getMillisecondCounter();
        const bool settled = editoruser::runLoopUntil ([&] {
            auto* peer = window.getPeer();
            frame = testsupport::frameOf (ownDisplay->display->name(), peer != nullptr ? peer->getNativeHandle() : nullptr);
            if (! frame || frame->extents.getTop() <= 0)
                return false;
            if (frame->outer != last)
            {
                last = frame->outer;
                since = juce::Time::getMillisecondCounter();
                return false;
            }
            return juce::Time::getMillisecondCounter() - since >= 1500;
        }, 20000);
        ASSERT_TRUE (settled) << (frame ? "the host window kept moving: " + frame->outer.toString()
                                        : juce::String ("no title bar around the host window"));

        if (const char* folder = std::getenv ("SORIVANTA_SCREENSHOT_DIR"))
        {
            EXPECT_TRUE (testsupport::screenshot (ownDisplay->display->name(),
                                                  juce::File (folder).getChildFile ("first-size-" + juce::String (name) + ".png")));
        }

        EXPECT_TRUE (screen.contains (frame->outer))
            << "host window " << frame->outer.toString() << " (title bar " << frame->extents.getTop()
            << " px) on a " << screenWidth << " x " << screenHeight << " screen; editor first " << firstWidth << " x "
            << firstHeight << ", now " << editor->getWidth() << " x " << editor->getHeight();
        EXPECT_NEAR (editor->getWidth(), (double) editor->getHeight() * designWidth / designHeight, 1.0)
            << "not at the design aspect";
        window.clearContentComponent();
    }

    EXPECT_EQ (testsupport::editorWidthIn<Processor> (testsupport::vst3PluginState (*loaded.instance)), 2 * designWidth)
        << "the width stored for a larger monitor was rewritten";
}
} // namespace

TEST (FirstSizeHost, AHostWindowPlacedByTheFirstSizeIsOnTheScreen)
{
    ASSERT_TRUE (ownDisplay->problem.isEmpty()) << ownDisplay->problem;
    editoruser::ignoreXErrorsLikeAHost();
    expectHostWindowOnScreen<HarmonyEngineProcessor, HarmonyEngineEditor> (SORIVANTA_HARMONY_VST3, "harmony");
    expectHostWindowOnScreen<TunerProcessor, TunerEditor> (SORIVANTA_TUNE_VST3, "tuner");
}

#else
TEST (FirstSizeHost, NeedsTheBuiltDeliverables) { GTEST_SKIP() << "plug-ins not built"; }
#endif
