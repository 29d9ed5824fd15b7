// Hosts call a plug-in from their UI, process and worker threads while holding locks of their
// own, and take those locks again in their component handler. No call into the plug-in may wait
// for the plug-in's message thread (nor for the host's UI thread acting as one), or the host's
// threads close a cycle and hang. Each case below is such a cycle, as hosts make them; a watchdog
// turns a hang into a failure with every thread's stack.
#include "tests/support/AllocationCounter.h"
#include "tests/support/PluginHost.h"
#include "tests/support/Vst3Session.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#if defined(SORIVANTA_HARMONY_VST3) && defined(SORIVANTA_TUNE_VST3)

namespace
{
using testsupport::vst3::Block;
using testsupport::vst3::Editor;
using testsupport::vst3::HostGui;
using testsupport::vst3::Instance;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous for a sanitizer build on a loaded machine; a cycle never ends.
constexpr auto hangLimit = 120s;

testsupport::RawVst3Module& module (bool harmony)
{
    juce::String error;
    auto* m = testsupport::RawVst3Module::shared (juce::File (juce::String (harmony ? SORIVANTA_HARMONY_VST3
                                                                                     : SORIVANTA_TUNE_VST3)),
                                                  error);
    if (m == nullptr)
        ADD_FAILURE() << error;
    return *m;
}

std::unique_ptr<Instance> activeInstance (bool harmony)
{
    juce::String error;
    auto instance = Instance::create (module (harmony), error);
    EXPECT_NE (instance, nullptr) << error;
    if (instance != nullptr)
    {
        EXPECT_TRUE (instance->setBuses (harmony ? std::vector<int> { 1, 0 } : std::vector<int> { 1 }, { 2 }));
        EXPECT_TRUE (instance->activate (48000.0, 256));
    }
    return instance;
}

// An audio thread that processes one instance until stopped; `betweenBlocks` runs on it after
// each block (a host's set-up calls, its own locks).
class AudioThread
{
public:
    template <typename Step>
    AudioThread (Instance& instance, Step step)
        : thread ([this, &instance, step]() mutable
                  {
                      for (long n = 0; running; ++n)
                      {
                          step (n, [&] {
                              Block block;
                              block.numSamples = 128;
                              if (! instance.process (block))
                                  ++failures;
                              ++blocks;
                          });
                          std::this_thread::sleep_for (1ms);
                      }
                  })
    {
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<long> blocks { 0 }, failures { 0 };

private:
    std::atomic<bool> running { true };
    std::thread thread;
};

// How long each case keeps its threads at it.
constexpr auto caseLength = 3s;

const char* pluginName (bool harmony) { return harmony ? "harmony" : "tune"; }

class HostThreads : public ::testing::TestWithParam<bool>
{
};

// Ardour's cycle: its process thread holds the plug-in's control lock while it re-enables the
// plug-in's I/O (setActive, activateBus, setBusArrangements between process calls); its GUI thread,
// the plug-in's message thread once an editor is attached with the run loop, takes that lock while
// redrawing.
TEST_P (HostThreads, SetUpCallsOnTheAudioThreadWhileTheUiThreadWaitsForItsLock)
{
    const bool harmony = GetParam();
    HostGui gui (true);
    ASSERT_TRUE (gui.hasDisplay()) << "no X display: run under xvfb-run";
    auto instance = activeInstance (harmony);
    ASSERT_NE (instance, nullptr);
    auto editor = instance->openEditor (gui);
    ASSERT_NE (editor, nullptr);

    const testsupport::Watchdog watchdog (hangLimit, std::string ("set-up calls on the audio thread, ") + pluginName (harmony));
    std::mutex controlLock;
    std::atomic<long> reconnects { 0 }, refused { 0 };
    {
        AudioThread audio (*instance, [&] (long n, auto process)
        {
            const std::lock_guard<std::mutex> lock (controlLock);
            process();
            if (n % 10 == 5)
            {
                if (! instance->reconnect())
                    ++refused;
                ++reconnects;
            }
        });

        for (const auto end = Clock::now() + caseLength; Clock::now() < end;)
        {
            gui.pump (2);
            const std::lock_guard<std::mutex> lock (controlLock);
        }
        audio.stop();
        EXPECT_EQ (audio.failures.load(), 0);
        EXPECT_GT (audio.blocks.load(), 100);
    }
    EXPECT_GT (reconnects.load(), 10);
    EXPECT_EQ (refused.load(), 0);
    editor.reset();
    gui.pump (20);
}

// The host holds a mutex of its own around its UI-thread calls and takes it in its component
// handler, while the audio thread automates "Reset Key": the plug-in returns it to 0 from its
// message thread through the handler.
TEST_P (HostThreads, UiCallsUnderTheHostsMutexWhileTheHandlerTakesIt)
{
    const bool harmony = GetParam();
    // Recursive, as a host's must be: the plug-in may call the handler back inside a UI-thread call.
    // Declared first: the plug-in may call the handler until it is released.
    std::recursive_mutex hostMutex;
    std::atomic<int> returnsToZero { 0 };
    HostGui gui (false);
    auto instance = activeInstance (harmony);
    ASSERT_NE (instance, nullptr);
    const auto keyReset = instance->parameterId ("Reset Key");
    const auto other = instance->parameterId (harmony ? "Mix" : "Humanize");
    ASSERT_NE (keyReset, Steinberg::Vst::kNoParamId);
    ASSERT_NE (other, Steinberg::Vst::kNoParamId);

    instance->setHandlerHook ([&] (Instance::HandlerCall call, Steinberg::Vst::ParamID id, double value)
    {
        const std::lock_guard<std::recursive_mutex> lock (hostMutex);
        if (call == Instance::HandlerCall::performEdit && id == keyReset && value < 0.5)
            ++returnsToZero;
    });

    const testsupport::Watchdog watchdog (hangLimit, std::string ("host mutex around UI calls, ") + pluginName (harmony));
    {
        AudioThread audio (*instance, [&] (long n, auto process)
        {
            if (n % 20 == 0)
                instance->automate (keyReset, 1.0);
            process();
        });

        int edits = 0;
        for (const auto end = Clock::now() + caseLength; Clock::now() < end; ++edits)
        {
            {
                const std::lock_guard<std::recursive_mutex> lock (hostMutex);
                instance->edit (other, (double) (edits % 10) / 9.0);
                if (edits % 25 == 0)
                    instance->loadState (instance->componentState());
            }
            std::this_thread::sleep_for (1ms);
        }
        audio.stop();
        EXPECT_EQ (audio.failures.load(), 0);
    }
    // The handshake itself still works: the plug-in handed "Reset Key" back to the host.
    for (const auto end = Clock::now() + 2s; returnsToZero.load() == 0 && Clock::now() < end;)
        std::this_thread::sleep_for (10ms);
    EXPECT_GT (returnsToZero.load(), 0);
    instance->setHandlerHook ({});
}

// A view attached with the run loop, then removed but kept for a later attach: the host's UI
// thread serves nothing of the plug-in any more, and a worker thread calls in. The plug-in's own
// thread takes its work back however the view went: given a frame anew (with another run loop)
// before, or attached twice.
TEST_P (HostThreads, WorkerCallsWhileAViewIsRemovedButKept)
{
    const bool harmony = GetParam();
    std::atomic<int> returnsToZero { 0 };
    HostGui gui (true), otherGui (true);
    ASSERT_TRUE (gui.hasDisplay()) << "no X display: run under xvfb-run";
    auto instance = activeInstance (harmony);
    ASSERT_NE (instance, nullptr);
    const auto keyReset = instance->parameterId ("Reset Key");
    instance->setHandlerHook ([&] (Instance::HandlerCall call, Steinberg::Vst::ParamID id, double value)
    {
        if (call == Instance::HandlerCall::performEdit && id == keyReset && value < 0.5)
            ++returnsToZero;
    });

    enum class Before { nothing, newFrame, secondAttach };
    for (const auto before : { Before::nothing, Before::newFrame, Before::secondAttach })
    {
        SCOPED_TRACE (before == Before::nothing ? "removed" : before == Before::newFrame ? "new frame, then removed"
                                                                                          : "attached twice, then removed");
        auto editor = instance->openEditor (gui);
        ASSERT_NE (editor, nullptr);
        gui.pump (50);
        if (before == Before::newFrame)
            editor->giveNewFrame (otherGui);
        else if (before == Before::secondAttach)
            editor->attachAgain();
        gui.pump (20);
        editor->detachKeepingView();

        const testsupport::Watchdog watchdog (hangLimit, std::string ("worker call with a removed view, ") + pluginName (harmony));
        std::vector<char> state;
        std::thread worker ([&] { state = instance->componentState(); });
        worker.join();
        EXPECT_FALSE (state.empty());

        // The plug-in's own work goes on without a host run loop: a Reset Key automated now comes back.
        returnsToZero = 0;
        instance->automate (keyReset, 1.0);
        Block block;
        block.numSamples = 128;
        EXPECT_TRUE (instance->process (block));
        for (const auto end = Clock::now() + 3s; returnsToZero.load() == 0 && Clock::now() < end;)
        {
            EXPECT_TRUE (instance->process (block));
            std::this_thread::sleep_for (5ms);
        }
        EXPECT_GT (returnsToZero.load(), 0);
        editor.reset();
    }
    instance->setHandlerHook ({});
}

// A host saves and re-activates from a worker thread (a session save, a freeze) while its UI thread
// waits for that job with an editor open, with and without its run loop.
TEST_P (HostThreads, WorkerStateAndActivationWithAnEditorOpen)
{
    const bool harmony = GetParam();
    for (const bool runLoop : { true, false })
    {
        SCOPED_TRACE (runLoop ? "host run loop" : "plug-in message thread");
        HostGui gui (runLoop);
        ASSERT_TRUE (gui.hasDisplay()) << "no X display: run under xvfb-run";
        auto instance = activeInstance (harmony);
        ASSERT_NE (instance, nullptr);
        auto editor = instance->openEditor (gui);
        ASSERT_NE (editor, nullptr);
        gui.pump (30);

        const testsupport::Watchdog watchdog (hangLimit, std::string ("worker state and activation, ") + pluginName (harmony)
                                                             + (runLoop ? ", run loop" : ", no run loop"));
        for (int job = 0; job < 20; ++job)
        {
            bool ok = false;
            std::vector<char> state;
            std::thread worker ([&]
            {
                state = instance->componentState();
                ok = instance->reconnect() && instance->loadState (state);
            });
            worker.join();
            EXPECT_TRUE (ok);
            EXPECT_FALSE (state.empty());
            editor->dragTo (500 + job * 7, 400 + job * 5);
            gui.pump (5);
        }
        editor.reset();
        gui.pump (20);
    }
}

// Threads that called the host's component handler, by the role they have in the host.
class HandlerThreads
{
public:
    void note()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        threads.insert (std::this_thread::get_id());
        ++calls;
    }

    bool calledOn (std::thread::id thread)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return threads.count (thread) != 0;
    }

    int count()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return calls;
    }

private:
    std::mutex mutex;
    std::set<std::thread::id> threads;
    int calls = 0;
};

// A worker loads states over and over (a session load, an undo) while the UI thread opens, resizes
// and closes the editor. One thread at a time acts as the plug-in's message thread, so the
// editor's controls never follow the state on the worker while the UI thread lays them out (a
// framework assertion stops a Debug build; ThreadSanitizer reports the race); and the host hears
// of the new values on its UI thread, or the plug-in's own, never inside the worker's call.
TEST_P (HostThreads, WorkerStateLoadsBesideUiViewCalls)
{
    const bool harmony = GetParam();
    for (const bool runLoop : { true, false })
    {
        SCOPED_TRACE (runLoop ? "host run loop" : "plug-in message thread");
        HostGui gui (runLoop);
        ASSERT_TRUE (gui.hasDisplay()) << "no X display: run under xvfb-run";
        auto instance = activeInstance (harmony);
        ASSERT_NE (instance, nullptr);
        HandlerThreads handlerThreads;
        instance->setHandlerHook ([&] (Instance::HandlerCall, Steinberg::Vst::ParamID, double) { handlerThreads.note(); });

        const testsupport::Watchdog watchdog (hangLimit, std::string ("worker state loads beside view calls, ") + pluginName (harmony));
        std::atomic<bool> running { true };
        std::atomic<int> loads { 0 }, failedLoads { 0 };
        std::thread worker ([&]
        {
            while (running)
            {
                if (! instance->loadState (instance->componentState()))
                    ++failedLoads;
                ++loads;
            }
        });
        const auto workerId = worker.get_id();

        for (int round = 0; round < 12; ++round)
        {
            auto editor = instance->openEditor (gui);
            ASSERT_NE (editor, nullptr);
            gui.pump (5);
            for (int step = 0; step < 6; ++step)
            {
                editor->dragTo (520 + 37 * ((round + step) % 9), 480 + 29 * ((round * 3 + step) % 7));
                gui.pump (3);
            }
            editor.reset();
            gui.pump (3);
        }
        running = false;
        worker.join();
        gui.pump (20);

        EXPECT_GT (loads.load(), 5);
        EXPECT_EQ (failedLoads.load(), 0);
        EXPECT_GT (handlerThreads.count(), 0);
        EXPECT_FALSE (handlerThreads.calledOn (workerId)) << "the plug-in called the handler inside the worker's state load";
        instance->setHandlerHook ({});
    }
}

// The host holds a mutex of its own (not recursive) around activation on its process thread, and
// takes it in its component handler. Each re-activation changes the latency (another sample rate):
// the plug-in tells the host from its message thread, never inside setActive on the process thread,
// which would wait for itself.
TEST_P (HostThreads, HandlerStaysOffTheProcessThread)
{
    const bool harmony = GetParam();
    for (const bool runLoop : { true, false })
    {
        SCOPED_TRACE (runLoop ? "host run loop" : "plug-in message thread");
        std::mutex hostMutex;
        HostGui gui (runLoop);
        ASSERT_TRUE (gui.hasDisplay()) << "no X display: run under xvfb-run";
        auto instance = activeInstance (harmony);
        ASSERT_NE (instance, nullptr);
        auto editor = runLoop ? instance->openEditor (gui) : nullptr;
        std::atomic<int> restarts { 0 };
        HandlerThreads handlerThreads;
        instance->setHandlerHook ([&] (Instance::HandlerCall call, Steinberg::Vst::ParamID, double)
        {
            handlerThreads.note();
            const std::lock_guard<std::mutex> lock (hostMutex);
            if (call == Instance::HandlerCall::restartComponent)
                ++restarts;
        });

        const testsupport::Watchdog watchdog (hangLimit, std::string ("handler off the process thread, ") + pluginName (harmony));
        std::atomic<bool> done { false };
        std::atomic<int> refused { 0 };
        std::thread process ([&]
        {
            Block block;
            block.numSamples = 128;
            for (int activation = 0; activation < 6; ++activation)
            {
                for (int n = 0; n < 8; ++n)
                {
                    const std::lock_guard<std::mutex> lock (hostMutex);
                    instance->process (block);
                }
                const std::lock_guard<std::mutex> lock (hostMutex);
                instance->deactivate();
                if (! instance->activate (activation % 2 == 0 ? 96000.0 : 48000.0, 256))
                    ++refused;
            }
            done = true;
        });
        const auto processId = process.get_id();
        while (! done)
            gui.pump (5);
        process.join();
        gui.pump (50);

        EXPECT_EQ (refused.load(), 0);
        EXPECT_GT (restarts.load(), 0);
        EXPECT_FALSE (handlerThreads.calledOn (processId)) << "the plug-in called the handler on the process thread";
        instance->setHandlerHook ({});
        editor.reset();
        gui.pump (20);
    }
}

// Ardour makes a view only to learn that there is an editor, releases it, and makes the one it shows
// right after, asking for its size before it attaches it (the window's size follows that answer).
TEST_P (HostThreads, AViewMadeRightAfterAnotherWentKnowsItsSize)
{
    const bool harmony = GetParam();
    // Not activated, so that the plug-in's own thread is idle most of the time.
    juce::String error;
    auto instance = Instance::create (module (harmony), error);
    ASSERT_NE (instance, nullptr) << error;
    auto& controller = instance->editController();

    const testsupport::Watchdog watchdog (hangLimit, std::string ("view after a view, ") + pluginName (harmony));
    const auto knowsSize = [] (Steinberg::IPlugView& view)
    {
        Steinberg::ViewRect size;
        return view.getSize (&size) == Steinberg::kResultTrue && size.getWidth() > 0 && size.getHeight() > 0;
    };

    // A view made while the plug-in's thread is inside a message cannot know its size before it is
    // attached (no host thread waits for that message); such a round shows nothing here.
    int rounds = 0, unknown = 0;
    for (int round = 0; round < 10; ++round)
    {
        auto* probe = controller.createView (Steinberg::Vst::ViewType::kEditor);
        ASSERT_NE (probe, nullptr);
        const auto probeKnew = knowsSize (*probe);
        probe->release();
        auto* view = controller.createView (Steinberg::Vst::ViewType::kEditor);
        ASSERT_NE (view, nullptr);
        if (probeKnew)
        {
            ++rounds;
            unknown += knowsSize (*view) ? 0 : 1;
        }
        view->release();
        std::this_thread::sleep_for (20ms);
    }
    ASSERT_GE (rounds, 5) << "the plug-in's thread was busy whenever a view was made";
    EXPECT_EQ (unknown, 0) << "of " << rounds << " views made right after another went, " << unknown << " had no size";
}

// Some hosts hand automation to the controller on their audio thread, between process calls. There
// the value is only stored: no lock, no allocation, and the thread does not become the plug-in's
// message thread.
TEST_P (HostThreads, ParameterValueOnTheAudioThread)
{
    const bool harmony = GetParam();
    auto instance = activeInstance (harmony);
    ASSERT_NE (instance, nullptr);
    const auto id = instance->parameterId (harmony ? "Mix" : "Humanize");
    ASSERT_NE (id, Steinberg::Vst::kNoParamId);

    const testsupport::Watchdog watchdog (hangLimit, std::string ("parameter value on the audio thread, ") + pluginName (harmony));
    long allocations = -1, locks = -1;
    std::thread audio ([&]
    {
        Block block;
        block.numSamples = 128;
        for (int b = 0; b < 4; ++b)
            instance->process (block);
        for (const double value : { 0.25, 0.75, 0.25 })
        {
            const testsupport::AllocationScope allocationScope;
            const testsupport::LockScope lockScope;
            instance->editController().setParamNormalized (id, value);
            allocations = std::max (allocations, allocationScope.count());
            locks = std::max (locks, lockScope.count());
            instance->process (block);
        }
    });
    audio.join();
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
    EXPECT_NEAR (instance->editController().getParamNormalized (id), 0.25, 1e-6);
}

// With nothing to do, the plug-in's thread sleeps until there is.
TEST (PluginThread, SleepsWhileIdle)
{
    juce::String error;
    auto instance = Instance::create (module (true), error);
    ASSERT_NE (instance, nullptr) << error;
    std::this_thread::sleep_for (300ms);

    const auto threads = testsupport::pluginMessageThreads();
    ASSERT_FALSE (threads.empty());
    std::vector<long> before;
    for (const int thread : threads)
        before.push_back (testsupport::voluntarySwitches (thread));
    std::this_thread::sleep_for (2s);
    for (size_t i = 0; i < threads.size(); ++i)
    {
        const auto wakes = testsupport::voluntarySwitches (threads[i]) - before[i];
        std::printf ("plug-in message thread %d: woke %ld times in 2 s\n", threads[i], wakes);
        EXPECT_LE (wakes, 36);
    }
}

INSTANTIATE_TEST_SUITE_P (BothPlugins, HostThreads, ::testing::Values (true, false),
                          [] (const auto& info) { return std::string (info.param ? "Harmony" : "Tune"); });
} // namespace

#else
TEST (HostThreads, NeedsTheBuiltDeliverables) { GTEST_SKIP() << "plug-ins not built"; }
#endif
