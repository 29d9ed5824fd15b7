// The standalone program opened with a window width stored on a larger monitor (twice the design
// size), on a display smaller than that: its window fits the display, and the width it saves on
// closing is still the stored one. Runs the built program on the test's display and looks at its
// window through xdotool, as a user's window system sees it.
#include "harmony/HarmonyEngineEditor.h"
#include "harmony/HarmonyEngineProcessor.h"
#include "tests/support/EditorUser.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#if defined(SORIVANTA_STANDALONE)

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

bool waitFor (std::function<bool()> condition, int timeoutMs)
{
    const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > until)
            return false;
        juce::Thread::sleep (100);
    }
    return true;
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
        HarmonyEngineProcessor processor;
        processor.parameters.state.setProperty ("editorWidth", 2 * designWidth, nullptr);
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        juce::PropertiesFile settings (standaloneSettings());
        settings.setValue ("filterState", state.toBase64Encoding());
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
    EXPECT_TRUE (waitFor ([&] {
        window = run ({ "xdotool", "search", "--pid", pid, "--name", "^Sorivanta$" }).trim().upToFirstOccurrenceOf ("\n", false, false);
        return window.isNotEmpty();
    }, 30000)) << "the standalone window did not appear";

    if (window.isNotEmpty())
    {
        // The whole window (title bar and notice above the editor included) on the display, and as
        // tall as the display allows: one pixel of rounding at most.
        std::map<juce::String, int> g;
        const auto fits = [&] {
            g = geometryOf (window);
            return g["X"] >= 0 && g["Y"] >= 0 && g["X"] + g["WIDTH"] <= screenWidth && g["Y"] + g["HEIGHT"] <= screenHeight;
        };
        EXPECT_TRUE (waitFor (fits, 10000)) << "window " << g["WIDTH"] << " x " << g["HEIGHT"] << " at " << g["X"]
                                            << ", " << g["Y"] << " on a " << screenWidth << " x " << screenHeight
                                            << " display";
        EXPECT_GE (g["HEIGHT"], screenHeight - 1) << "smaller than the display needs";

        // The close button at the right end of the title bar; the program saves its state on quitting.
        run ({ "xdotool", "mousemove", juce::String (g["X"] + g["WIDTH"] - 14), juce::String (g["Y"] + 14), "click", "1" });
    }
    const bool quit = program.waitForProcessToFinish (15000);
    if (! quit)
        program.kill();
    ASSERT_TRUE (quit) << "the standalone program did not quit from its close button";

    juce::PropertiesFile settings (standaloneSettings());
    juce::MemoryBlock saved;
    ASSERT_TRUE (saved.fromBase64Encoding (settings.getValue ("filterState")));
    HarmonyEngineProcessor reopened;
    reopened.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ ((int) reopened.parameters.state.getProperty ("editorWidth"), 2 * designWidth)
        << "the width stored for the larger monitor was rewritten";
}

#else
TEST (ScreenFitHost, NeedsTheBuiltStandaloneProgram) { GTEST_SKIP() << "plug-ins not built"; }
#endif
