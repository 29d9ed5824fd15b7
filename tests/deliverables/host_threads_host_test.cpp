// Hosts call a plug-in from their UI, process and worker threads while holding locks of their
// own, and take those locks again in their component handler. No call into the plug-in may wait
// for the plug-in's message thread (nor for the host's UI thread acting as one), or the host's
// threads close a cycle and hang. Each case below is such a cycle, as hosts make them; a watchdog
// turns a hang into a failure with every thread's stack.
#include "tests/support/PluginHost.h"
#include "tests/support/Vst3Session.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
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
    static std::map<bool, std::unique_ptr<testsupport::RawVst3Module>> modules;
    auto& m = modules[harmony];
    if (m == nullptr)
    {
        juce::String error;
        m = testsupport::RawVst3Module::open (juce::File (juce::String (harmony ? SORIVANTA_HARMONY_VST3
                                                                                : SORIVANTA_TUNE_VST3)),
                                              error);
        if (m == nullptr)
            ADD_FAILURE() << error;
    }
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
// thread serves nothing of the plug-in any more, and a worker thread calls in.
TEST_P (HostThreads, WorkerCallsWhileAViewIsRemovedButKept)
{
    const bool harmony = GetParam();
    std::atomic<int> returnsToZero { 0 };
    HostGui gui (true);
    ASSERT_TRUE (gui.hasDisplay()) << "no X display: run under xvfb-run";
    auto instance = activeInstance (harmony);
    ASSERT_NE (instance, nullptr);
    const auto keyReset = instance->parameterId ("Reset Key");
    instance->setHandlerHook ([&] (Instance::HandlerCall call, Steinberg::Vst::ParamID id, double value)
    {
        if (call == Instance::HandlerCall::performEdit && id == keyReset && value < 0.5)
            ++returnsToZero;
    });

    auto editor = instance->openEditor (gui);
    ASSERT_NE (editor, nullptr);
    gui.pump (50);
    editor->detachKeepingView();

    const testsupport::Watchdog watchdog (hangLimit, std::string ("worker call with a removed view, ") + pluginName (harmony));
    std::vector<char> state;
    std::thread worker ([&] { state = instance->componentState(); });
    worker.join();
    EXPECT_FALSE (state.empty());

    // The plug-in's own work goes on without a host run loop: a Reset Key automated now comes back.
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

INSTANTIATE_TEST_SUITE_P (BothPlugins, HostThreads, ::testing::Values (true, false),
                          [] (const auto& info) { return std::string (info.param ? "Harmony" : "Tune"); });
} // namespace

#else
TEST (HostThreads, NeedsTheBuiltDeliverables) { GTEST_SKIP() << "plug-ins not built"; }
#endif
