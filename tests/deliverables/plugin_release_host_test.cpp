// A host releases an instance, or a view, while the plug-in's own thread is inside one of the
// host's callbacks: its component handler waits for a lock that the releasing thread holds, as a
// host's handler does. The release must return at once, whatever that callback and the work queued
// behind it use must outlive them, and the module's thread must neither end on itself nor be waited
// for. Each case loads the module afresh and unloads it at the end, under a watchdog that prints
// every thread's stack on a hang.
#include "tests/support/PluginHost.h"
#include "tests/support/Vst3Session.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#if defined(SORIVANTA_HARMONY_VST3) && defined(SORIVANTA_TUNE_VST3)

namespace
{
using testsupport::vst3::Block;
using testsupport::vst3::HostGui;
using testsupport::vst3::Instance;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto hangLimit = 120s;

// The host's lock, taken in its component handler and held by the thread that releases the
// instance: the plug-in's thread waits in the handler's beginEdit until the host lets go.
class HeldHandler
{
public:
    void hold()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        held = true;
    }

    void letGo()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            held = false;
        }
        changed.notify_all();
    }

    // In the handler.
    void enter()
    {
        std::unique_lock<std::mutex> lock (mutex);
        entered = true;
        changed.notify_all();
        changed.wait (lock, [this] { return ! held; });
    }

    bool waitUntilEntered (Instance& instance)
    {
        Block block;
        block.numSamples = 128;
        for (const auto end = Clock::now() + 10s; Clock::now() < end;)
        {
            instance.process (block);
            std::unique_lock<std::mutex> lock (mutex);
            if (changed.wait_for (lock, 5ms, [this] { return entered; }))
                return true;
        }
        return false;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, entered = false;
};

struct Case
{
    bool harmony;
    // Another instance of the module stays alive through the release (so its thread would too).
    bool anotherInstance;
};

std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    return std::string (info.param.harmony ? "Harmony" : "Tune") + (info.param.anotherInstance ? "BesideAnother" : "Alone");
}

class PluginRelease : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        juce::String error;
        module = testsupport::RawVst3Module::open (juce::File (juce::String (GetParam().harmony ? SORIVANTA_HARMONY_VST3
                                                                                                 : SORIVANTA_TUNE_VST3)),
                                                   error);
        ASSERT_NE (module, nullptr) << error;
        if (GetParam().anotherInstance)
        {
            another = Instance::create (*module, error);
            ASSERT_NE (another, nullptr) << error;
        }
    }

    std::unique_ptr<Instance> activeInstance()
    {
        juce::String error;
        auto instance = Instance::create (*module, error);
        EXPECT_NE (instance, nullptr) << error;
        if (instance != nullptr)
        {
            EXPECT_TRUE (instance->activate (48000.0, 256));
        }
        return instance;
    }

    // The plug-in returns "Reset Key" to 0 from its own thread, through the handler: automated
    // here, that thread enters the handler's beginEdit and stays there while the host holds it.
    void holdThePluginThreadInTheHandler (Instance& instance)
    {
        const auto keyReset = instance.parameterId ("Reset Key");
        ASSERT_NE (keyReset, Steinberg::Vst::kNoParamId);
        instance.setHandlerHook ([this, keyReset] (Instance::HandlerCall call, Steinberg::Vst::ParamID id, double)
        {
            if (call == Instance::HandlerCall::beginEdit && id == keyReset)
                handler.enter();
        });
        handler.hold();
        instance.automate (keyReset, 1.0);
        ASSERT_TRUE (handler.waitUntilEntered (instance)) << "the plug-in never returned Reset Key through the handler";
    }

    // An editor opened and closed while the plug-in's thread is held, then the instance released:
    // the view work that had to wait for that thread is still queued.
    void releaseWithViewWorkQueued (HostGui& gui)
    {
        released = activeInstance();
        ASSERT_NE (released, nullptr);
        holdThePluginThreadInTheHandler (*released);

        {
            auto editor = released->openEditor (gui);
            EXPECT_NE (editor, nullptr);
        }
        released->release();
    }

    // After the plug-in's thread has let go: a new instance works, and the module unloads with its
    // thread.
    void expectTheModuleStillServesAndUnloads()
    {
        {
            auto next = activeInstance();
            ASSERT_NE (next, nullptr);
            Block block;
            block.numSamples = 256;
            for (int b = 0; b < 20; ++b)
                EXPECT_TRUE (next->process (block));
        }
        another.reset();
        module.reset();
        EXPECT_TRUE (testsupport::pluginMessageThreads().empty()) << "the module's message thread outlived its unload";
    }

    std::unique_ptr<testsupport::RawVst3Module> module;
    std::unique_ptr<Instance> another;
    HeldHandler handler;
    // Kept after its release: the held thread is still in its component handler.
    std::unique_ptr<Instance> released;
};

// The release returns while the plug-in's thread is still in the handler; the edit it is making
// finishes on objects that are still there.
TEST_P (PluginRelease, ReturnsWhileThePluginThreadIsInTheHandler)
{
    const testsupport::Watchdog watchdog (hangLimit, "release while the plug-in's thread is in the handler");
    auto instance = activeInstance();
    ASSERT_NE (instance, nullptr);
    holdThePluginThreadInTheHandler (*instance);

    const auto start = Clock::now();
    instance->release();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
    handler.letGo();

    // A release that waited for the handler would have waited until the host let go.
    EXPECT_LT (took, 500) << "the release waited " << took << " ms for the plug-in's thread";
    std::this_thread::sleep_for (300ms);
    expectTheModuleStillServesAndUnloads();
}

// An editor opened and closed while the plug-in's thread is held: the view work that had to wait
// for that thread is still queued when the host has released the view, the controller and the
// component, and runs once the thread is free.
TEST_P (PluginRelease, QueuedViewWorkOutlivesEverythingItBelongedTo)
{
    HostGui gui (false);
    ASSERT_TRUE (gui.hasDisplay()) << "no X display: run under xvfb-run";
    const testsupport::Watchdog watchdog (hangLimit, "view work queued past the release");
    releaseWithViewWorkQueued (gui);
    handler.letGo();
    std::this_thread::sleep_for (500ms);
    expectTheModuleStillServesAndUnloads();
}

// As above, but the host unloads the module while the plug-in's thread is still in the handler:
// that thread ends after the work queued behind (the editor's deletion, which lets the last
// instance go), and the unload neither waits for it forever nor starts it again.
TEST_P (PluginRelease, ModuleUnloadsWhileQueuedWorkHoldsTheLastInstance)
{
    HostGui gui (false);
    ASSERT_TRUE (gui.hasDisplay()) << "no X display: run under xvfb-run";
    const testsupport::Watchdog watchdog (hangLimit, "module unloaded while queued work holds the last instance");
    releaseWithViewWorkQueued (gui);
    another.reset();

    std::thread host ([this]
    {
        std::this_thread::sleep_for (300ms);
        handler.letGo();
    });
    module.reset();
    host.join();
    EXPECT_TRUE (testsupport::pluginMessageThreads().empty()) << "the module's message thread outlived its unload";
}

INSTANTIATE_TEST_SUITE_P (BothPlugins, PluginRelease,
                          ::testing::Values (Case { true, false }, Case { true, true }, Case { false, false }, Case { false, true }),
                          caseName);
} // namespace

#else
TEST (PluginRelease, NeedsTheBuiltDeliverables) { GTEST_SKIP() << "plug-ins not built"; }
#endif
