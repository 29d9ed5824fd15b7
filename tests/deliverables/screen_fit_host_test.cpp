// Both editors opened with a window width stored on a larger monitor (twice the design size), on a
// display smaller than that: the standalone program's window and the plug-ins' editors in a host
// fit the display, and the state saved afterwards still holds the stored width. The standalone
// program runs on the test's display and its window is looked at through xdotool, as a user's
// window system sees it; the plug-ins are loaded through the framework's VST3 hosting.
#include "harmony/HarmonyEngineEditor.h"
#include "harmony/HarmonyEngineProcessor.h"
#include "shared/EditorFrame.h"
#include "tests/support/EditorUser.h"
#include "tests/support/PluginHost.h"
#include "tuner/TunerEditor.h"
#include "tuner/TunerProcessor.h"

#include <gtest/gtest.h>

#include <map>

#if defined(SORIVANTA_STANDALONE) && defined(SORIVANTA_HARMONY_VST3) && defined(SORIVANTA_TUNE_VST3)

namespace
{
juce::String run (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return {};
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (5000);
    return output;
}

// "KEY=value" lines of `xdotool getwindowgeometry --shell`.
std::map<juce::String, int> geometryOf (const juce::String& window)
{
    std::map<juce::String, int> values;
    for (const auto& line : juce::StringArray::fromLines (run ({ "xdotool", "getwindowgeometry", "--shell", window })))
        if (line.contains ("="))
            values[line.upToFirstOccurrenceOf ("=", false, false)] = line.fromFirstOccurrenceOf ("=", false, false).getIntValue();
    return values;
}

juce::PropertiesFile::Options standaloneSettings()
{
    // Where the framework's standalone program keeps its settings on Linux: ~/.config/<name>.settings.
    juce::PropertiesFile::Options options;
    options.applicationName = "Sorivanta";
    options.filenameSuffix = ".settings";
    options.folderName = "~/.config";
    return options;
}
} // namespace

TEST (ScreenFitHost, StandaloneWindowFitsTheDisplayAndKeepsTheStoredWidth)
{
    constexpr int designWidth = HarmonyEngineEditor::designWidth, designHeight = HarmonyEngineEditor::designHeight;
    ASSERT_TRUE (editoruser::haveDisplay()) << "needs a display (run under xvfb-run)";
    const auto screen = juce::StringArray::fromTokens (run ({ "xdotool", "getdisplaygeometry" }).trim(), false);
    ASSERT_EQ (screen.size(), 2) << "xdotool cannot read the display";
    const int screenWidth = screen[0].getIntValue(), screenHeight = screen[1].getIntValue();
    ASSERT_LT (screenHeight, 2 * designHeight) << "the display must be smaller than twice the design size";

    editoruser::ScopedHome home;
    {
        juce::PropertiesFile settings (standaloneSettings());
        settings.setValue ("filterState",
                           testsupport::stateWithEditorWidth<HarmonyEngineProcessor> (2 * designWidth).toBase64Encoding());
        ASSERT_TRUE (settings.saveIfNeeded());
    }

    // The shell reports the program's process id, which its window carries (_NET_WM_PID).
    juce::ChildProcess program;
    ASSERT_TRUE (program.start (juce::StringArray { "sh", "-c", "echo $$; exec \"$0\" >/dev/null 2>&1",
                                                    SORIVANTA_STANDALONE },
                                juce::ChildProcess::wantStdOut));
    char buffer[32] = {};
    program.readProcessOutput (buffer, sizeof (buffer) - 1);
    const juce::String pid = juce::String (buffer).trim();
    ASSERT_TRUE (pid.containsOnly ("0123456789") && pid.isNotEmpty()) << pid;

    juce::String window;
    EXPECT_TRUE (testsupport::waitFor ([&] {
        window = run ({ "xdotool", "search", "--pid", pid, "--name", "^Sorivanta$" }).trim().upToFirstOccurrenceOf ("\n", false, false);
        return window.isNotEmpty();
    }, 30000, 100)) << "the standalone window did not appear";

    if (window.isNotEmpty())
    {
        // The whole window (title bar and notice above the editor included) on the display, and as
        // tall as the display allows: one pixel of rounding at most.
        std::map<juce::String, int> g;
        // A window that has just appeared may not have its size yet: its final size is waited for.
        const auto fits = [&] {
            g = geometryOf (window);
            return g["X"] >= 0 && g["Y"] >= 0 && g["X"] + g["WIDTH"] <= screenWidth && g["Y"] + g["HEIGHT"] <= screenHeight
                   && g["HEIGHT"] >= screenHeight - 1;
        };
        EXPECT_TRUE (testsupport::waitFor (fits, 20000, 100))
            << "window " << g["WIDTH"] << " x " << g["HEIGHT"] << " at " << g["X"] << ", " << g["Y"] << " on a "
            << screenWidth << " x " << screenHeight << " display";
        EXPECT_GE (g["HEIGHT"], screenHeight - 1) << "smaller than the display needs";

        // The close button at the right end of the title bar; the program saves its state on quitting.
        // A slow (sanitized, loaded) program may still be settling its window when the first click
        // comes, so it is clicked again while it runs, where the window then stands.
        for (int click = 0; click < 4 && program.isRunning(); ++click)
        {
            g = geometryOf (window);
            run ({ "xdotool", "mousemove", juce::String (g["X"] + g["WIDTH"] - 14), juce::String (g["Y"] + 14), "click", "1" });
            program.waitForProcessToFinish (15000);
        }
    }
    const bool quit = program.waitForProcessToFinish (1000);
    if (! quit)
        program.kill();
    ASSERT_TRUE (quit) << "the standalone program did not quit from its close button";

    juce::PropertiesFile settings (standaloneSettings());
    juce::MemoryBlock saved;
    ASSERT_TRUE (saved.fromBase64Encoding (settings.getValue ("filterState")));
    EXPECT_EQ (testsupport::editorWidthIn<HarmonyEngineProcessor> (saved), 2 * designWidth)
        << "the width stored for the larger monitor was rewritten";
}

namespace
{
template <typename Processor, typename Editor> void expectHostedEditorFits (const char* bundle)
{
    SCOPED_TRACE (bundle);
    constexpr int designWidth = Editor::designWidth, designHeight = Editor::designHeight;
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    const auto area = display->userArea;
    ASSERT_LT (area.getHeight(), 2 * designHeight) << "the display must be smaller than twice the design size";

    auto loaded = testsupport::loadVst3 (bundle);
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    const auto stored = testsupport::vst3HostState (testsupport::stateWithEditorWidth<Processor> (2 * designWidth));
    loaded.instance->setStateInformation (stored.getData(), (int) stored.getSize());

    // The editor starts smaller than the stored width: as large as leaves room on the display for
    // a host's window around it.
    auto* editor = loaded.instance->createEditorIfNeeded();
    ASSERT_NE (editor, nullptr);
    EXPECT_GT (editor->getWidth(), designWidth) << "the stored width did not reach the plug-in";
    {
        // A host window that follows the plug-in's size requests; its frame, if any, is the window
        // system's, which the plug-in cannot know about.
        juce::DocumentWindow window ("host", juce::Colours::black, 0);
        window.setUsingNativeTitleBar (true);
        window.setContentOwned (editor, true);
        window.setTopLeftPosition (area.getX(), area.getY());
        window.setVisible (true);

        EXPECT_TRUE (editoruser::runLoopUntil ([&] { return area.contains (window.getScreenBounds()); }, 10000))
            << "host window " << window.getScreenBounds().toString() << " on a user area of " << area.toString();
        const int width = editor->getWidth(), height = editor->getHeight();
        EXPECT_GE (height, area.getHeight() - 2 * editorframe::hostTitleBarRoom - 1)
            << width << " x " << height << " is smaller than room for a host's window needs";
        EXPECT_NEAR (width, (double) height * designWidth / designHeight, 1.0) << "not at the design aspect";
        window.clearContentComponent();
    }

    EXPECT_EQ (testsupport::editorWidthIn<Processor> (testsupport::vst3PluginState (*loaded.instance)), 2 * designWidth)
        << "the width stored for the larger monitor was rewritten";
}
} // namespace

TEST (ScreenFitHost, PlugInEditorsFitTheDisplayInAHost)
{
    ASSERT_TRUE (editoruser::haveDisplay()) << "needs a display (run under xvfb-run)";
    editoruser::ignoreXErrorsLikeAHost();
    expectHostedEditorFits<HarmonyEngineProcessor, HarmonyEngineEditor> (SORIVANTA_HARMONY_VST3);
    expectHostedEditorFits<TunerProcessor, TunerEditor> (SORIVANTA_TUNE_VST3);
}

#else
TEST (ScreenFitHost, NeedsTheBuiltDeliverables) { GTEST_SKIP() << "plug-ins not built"; }
#endif
