// A GTK host (Ardour) installs a process-wide X error handler that ends the process. Both plug-ins
// run their editors on X connections of their own inside that process; whatever their requests
// run into (windows the host destroyed under them, focus moving to windows that are gone a moment
// later, one module unloaded while the other's editor lives) must stay on their connections,
// while the host's own errors still reach the host's handler.
#include "tests/support/PluginHost.h"
#include "tests/support/Vst3Session.h"
#include "tests/support/X11EditorHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <X11/Xlib.h>

#if defined(SORIVANTA_HARMONY_VST3) && defined(SORIVANTA_TUNE_VST3)

namespace
{
using namespace testsupport;
using x11host::EmbeddedEditor;

const juce::File bundles[] { juce::File (juce::String (SORIVANTA_HARMONY_VST3)),
                             juce::File (juce::String (SORIVANTA_TUNE_VST3)) };
const char* const names[] { "harmony", "tuner" };

struct Plugin
{
    std::unique_ptr<RawVst3Module> module;
    std::unique_ptr<vst3::Instance> instance;
};

// While the plug-in answers XEmbed focus messages (each one makes it ask the server where the
// focus is and walk up from there), another thread of the host, on a connection of its own, moves
// the focus to short-lived windows in the editor's parent and destroys them.
void churnFocus (vst3::HostGui& gui, EmbeddedEditor& editor, int milliseconds)
{
    std::atomic<bool> stop { false };
    const ::Window parent = editor.parentWindow();
    std::thread host ([&stop, parent]
    {
        auto* d = XOpenDisplay (nullptr);
        while (d != nullptr && ! stop)
        {
            const auto w = XCreateSimpleWindow (d, parent, 0, 0, 4, 4, 0, 0, 0);
            XMapWindow (d, w);
            XSetInputFocus (d, w, RevertToParent, CurrentTime);
            XSync (d, False);
            XDestroyWindow (d, w);
            XSync (d, False);
            // Each move sends the plug-in's window focus events; it has to keep up.
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
        if (d != nullptr)
            XCloseDisplay (d);
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    while (std::chrono::steady_clock::now() < end)
    {
        editor.sendXEmbed (x11host::xembedFocusIn);
        editor.sendXEmbed (x11host::xembedWindowActivate);
        gui.pump (1);
        editor.sendXEmbed (x11host::xembedFocusOut);
        gui.pump (1);
    }
    stop = true;
    host.join();
    gui.pump (50);
}

// As a host closes an editor: focus out and deactivation sent to the plug-in's window, then the
// host's windows destroyed before removed() (or after).
void closeEditor (vst3::HostGui& gui, std::unique_ptr<EmbeddedEditor>& editor, bool windowsFirst)
{
    editor->sendXEmbed (x11host::xembedFocusOut);
    editor->sendXEmbed (x11host::xembedWindowDeactivate);
    if (windowsFirst)
    {
        editor->destroyHostWindows();
        gui.pump (100);
    }
    editor.reset();
    gui.pump (100);
}

class X11ErrorsHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (x11host::hostDisplay(), nullptr) << "no X display: this test needs one (run it under xvfb-run)";
        gui = std::make_unique<vst3::HostGui> (true);
        x11host::installHostErrorHandlers();
        x11host::resetHostErrorCount();
        for (int i = 0; i < 2; ++i)
            ASSERT_NO_FATAL_FAILURE (load (i));
    }

    void TearDown() override
    {
        for (auto& p : plugins)
        {
            p.instance.reset();
            p.module.reset();
        }
        gui.reset();
    }

    void load (int which)
    {
        juce::String error;
        plugins[which].module = RawVst3Module::open (bundles[which], error);
        ASSERT_NE (plugins[which].module, nullptr) << error;
        plugins[which].instance = vst3::Instance::create (*plugins[which].module, error);
        ASSERT_NE (plugins[which].instance, nullptr) << error;
    }

    std::unique_ptr<EmbeddedEditor> open (int which)
    {
        auto editor = std::make_unique<EmbeddedEditor> (*gui, plugins[which].instance->editController());
        EXPECT_TRUE (editor->isOpen()) << names[which];
        EXPECT_NE (editor->pluginWindow(), 0ul) << names[which];
        gui->pump (150);
        return editor;
    }

    void unload (int which)
    {
        plugins[which].instance.reset();
        plugins[which].module.reset();
        gui->pump (50);
    }

    std::unique_ptr<vst3::HostGui> gui;
    Plugin plugins[2];
};

TEST_F (X11ErrorsHost, EditorsOpenedAndClosedInAnyOrderLeaveTheHostsHandlerAlone)
{
    struct Case
    {
        int first;
        bool firstClosesFirst;
        bool windowsFirst;
    };
    const Case cases[] {
        { 0, true, false }, { 0, false, false }, { 1, true, false }, { 1, false, false },
        { 0, true, true },  { 0, false, true },  { 1, true, true },  { 1, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("opened ") + names[c.first] + " first, closed " + names[c.firstClosesFirst ? c.first : 1 - c.first]
                      + " first, host windows destroyed " + (c.windowsFirst ? "before" : "after") + " removed()");
        x11host::resetHostErrorCount();
        std::unique_ptr<EmbeddedEditor> editors[2];
        editors[c.first] = open (c.first);
        editors[1 - c.first] = open (1 - c.first);
        ASSERT_TRUE (editors[0]->isOpen() && editors[1]->isOpen());
        for (auto& e : editors)
            churnFocus (*gui, *e, 400);

        const int firstClosed = c.firstClosesFirst ? c.first : 1 - c.first;
        closeEditor (*gui, editors[firstClosed], c.windowsFirst);
        churnFocus (*gui, *editors[1 - firstClosed], 300);
        closeEditor (*gui, editors[1 - firstClosed], c.windowsFirst);
        gui->pump (200);
        EXPECT_EQ (x11host::hostErrorCount(), 0) << x11host::hostErrorSummary();
    }
}

TEST_F (X11ErrorsHost, OneModuleUnloadedWhileTheOthersEditorIsOpen)
{
    for (int gone = 0; gone < 2; ++gone)
    {
        SCOPED_TRACE (juce::String (names[gone]) + " unloaded while the " + names[1 - gone] + "'s editor is open");
        x11host::resetHostErrorCount();
        for (int i = 0; i < 2; ++i)
        {
            if (plugins[i].module == nullptr)
            {
                ASSERT_NO_FATAL_FAILURE (load (i));
            }
        }
        auto staying = open (1 - gone);
        auto leaving = open (gone);
        churnFocus (*gui, *leaving, 300);
        closeEditor (*gui, leaving, true);
        unload (gone);

        churnFocus (*gui, *staying, 600);
        closeEditor (*gui, staying, true);
        gui->pump (200);
        EXPECT_EQ (x11host::hostErrorCount(), 0) << x11host::hostErrorSummary();
    }
}

// The plug-ins must not take the process-wide handler from the host: an error of the host's own
// request still reaches it, with editors of both open and after both closed.
TEST_F (X11ErrorsHost, TheHostsOwnErrorsStillReachItsHandler)
{
    auto* d = static_cast<Display*> (x11host::hostDisplay());
    const auto badRequest = [d]
    {
        const auto w = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, 4, 4, 0, 0, 0);
        XDestroyWindow (d, w);
        XMapWindow (d, w);
        XSync (d, False);
    };
    {
        auto harmony = open (0);
        auto tuner = open (1);
        x11host::resetHostErrorCount();
        badRequest();
        EXPECT_EQ (x11host::hostErrorCount(), 1) << "with both editors open";
        closeEditor (*gui, tuner, false);
        closeEditor (*gui, harmony, true);
    }
    x11host::resetHostErrorCount();
    badRequest();
    EXPECT_EQ (x11host::hostErrorCount(), 1) << "after both editors closed";
    unload (1);
    x11host::resetHostErrorCount();
    badRequest();
    EXPECT_EQ (x11host::hostErrorCount(), 1) << "after the tuner's module was unloaded";
}
} // namespace

#else
TEST (X11ErrorsHost, PluginsBuilt)
{
    FAIL() << "both plug-ins must be built for this test (SORIVANTA_BUILD_PLUGINS)";
}
#endif
