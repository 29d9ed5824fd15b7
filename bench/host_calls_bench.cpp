// How long a host's own thread spends inside the plug-ins' set-up and state calls, made through
// the built VST3 bundles as a DAW makes them: with no editor open, and with an editor open on a
// host run loop (the host's UI thread is then the plug-in's message thread; the calls here come
// from another thread, as Ardour's process thread and save worker make them).
// Target: no call waits for the plug-in's threads: the state and parameter calls take a median
// under 100 µs, with or without an editor; reconnect includes the engines' prepare, so it is as
// long as that takes, and no longer with an editor open.
// host_calls_bench [HARMONY.vst3 TUNE.vst3] measures other builds of the two bundles.

#include "tests/support/PluginHost.h"
#include "tests/support/Vst3Session.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using testsupport::vst3::Instance;

struct Figures
{
    double medianUs = 0, maxUs = 0;
};

Figures time (int rounds, const std::function<void()>& call)
{
    std::vector<double> us;
    us.reserve ((size_t) rounds);
    for (int i = 0; i < rounds; ++i)
    {
        const auto start = Clock::now();
        call();
        us.push_back (std::chrono::duration<double, std::micro> (Clock::now() - start).count());
        // The plug-in's 30 Hz poll and timers get their turns in between, as in a session.
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    std::sort (us.begin(), us.end());
    return { us[us.size() / 2], us.back() };
}

void measure (const char* plugin, const char* bundle, bool withEditor)
{
    juce::String error;
    auto module = testsupport::RawVst3Module::open (juce::File (juce::String (bundle)), error);
    if (module == nullptr)
    {
        std::printf ("%s: %s\n", plugin, error.toRawUTF8());
        return;
    }
    auto instance = Instance::create (*module, error);
    if (instance == nullptr || ! instance->activate (44100.0, 512))
    {
        std::printf ("%s: no instance (%s)\n", plugin, error.toRawUTF8());
        return;
    }

    // The UI thread: pumps the run loop with the editor attached until the calls are done.
    std::atomic<bool> done { false }, opened { ! withEditor };
    std::thread ui;
    if (withEditor)
        ui = std::thread ([&] {
            testsupport::vst3::HostGui gui (true);
            auto editor = gui.hasDisplay() ? instance->openEditor (gui) : nullptr;
            opened = true;
            if (editor == nullptr)
                std::printf ("%s: no editor (no display?)\n", plugin);
            while (! done)
                gui.pump (5);
        });
    while (! opened)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    const auto state = instance->componentState();
    const auto controllerState = instance->controllerState();
    const auto mix = instance->parameterId ("Mix") != Steinberg::Vst::kNoParamId ? instance->parameterId ("Mix")
                                                                                 : instance->parameterId ("Flex-Tune");
    double value = 0.25;

    struct Row
    {
        const char* call;
        int rounds;
        std::function<void()> run;
    };
    const Row rows[] = {
        { "getState (component)", 200, [&] { instance->componentState(); } },
        { "setState (component, controller)", 100, [&] { instance->loadState (state, controllerState); } },
        { "setParamNormalized", 500, [&] { instance->edit (mix, value = 1.0 - value); } },
        { "reconnect (deactivate, buses, setupProcessing, activate)", 40, [&] { instance->reconnect(); } },
    };
    for (const auto& row : rows)
    {
        const auto f = time (row.rounds, row.run);
        std::printf ("%-14s %-8s %-56s median %8.1f us   max %8.1f us\n", plugin, withEditor ? "editor" : "none",
                     row.call, f.medianUs, f.maxUs);
    }

    done = true;
    if (ui.joinable())
        ui.join();
    instance->deactivate();
}
} // namespace

int main (int argc, char** argv)
{
    const char* harmony = argc == 3 ? argv[1] : SORIVANTA_HARMONY_VST3;
    const char* tune = argc == 3 ? argv[2] : SORIVANTA_TUNE_VST3;
    std::printf ("host calls from a host thread (44.1 kHz, 512-sample blocks)\n");
    for (const bool withEditor : { false, true })
    {
        if (withEditor && std::getenv ("DISPLAY") == nullptr)
        {
            std::printf ("with an editor: not measured, no X display\n");
            break;
        }
        measure ("Sorivanta", harmony, withEditor);
        measure ("Sorivanta Tune", tune, withEditor);
    }
    return 0;
}
