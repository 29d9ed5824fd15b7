// Hosts that scan plug-ins or reload them inside their own process load, use and unload each
// module many times. Whatever a module leaves on the heap when it is unloaded is lost for good,
// once per load: nothing points at it any more.
#include "tests/support/PluginHost.h"
#include "tests/support/Vst3Session.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
 #include <sanitizer/lsan_interface.h>
#endif

#if defined(SORIVANTA_HARMONY_VST3) && defined(SORIVANTA_TUNE_VST3)

namespace
{
const juce::File bundles[] { juce::File (juce::String (SORIVANTA_HARMONY_VST3)),
                             juce::File (juce::String (SORIVANTA_TUNE_VST3)) };

bool isLoaded (const juce::File& bundle)
{
    auto* handle = dlopen (testsupport::vst3Binary (bundle).getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose (handle);
    return handle != nullptr;
}

// One host cycle: the module loaded, an instance made, prepared, run, released, the module unloaded.
void loadUseAndUnload (const juce::File& bundle)
{
    juce::String error;
    auto module = testsupport::RawVst3Module::open (bundle, error);
    ASSERT_NE (module, nullptr) << error;
    {
        auto instance = testsupport::vst3::Instance::create (*module, error);
        ASSERT_NE (instance, nullptr) << error;
        ASSERT_TRUE (instance->activate (48000.0, 512));
        for (int b = 0; b < 20; ++b)
            ASSERT_TRUE (instance->process ({ 512, true, b == 0 ? 64 : 0 }));
    }
    module.reset();
    ASSERT_FALSE (isLoaded (bundle)) << "the module stays in the process after dlclose";
}

#if ! defined(__SANITIZE_ADDRESS__)
size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}
#endif
} // namespace

TEST (PluginUnload, LeavesNothingBehind)
{
#if defined(__SANITIZE_ADDRESS__)
    // LeakSanitizer: after the unload, every block a module allocated and kept is unreachable.
    ASSERT_EQ (__lsan_do_recoverable_leak_check(), 0) << "leaks before any plug-in was loaded";
    for (const auto& bundle : bundles)
    {
        SCOPED_TRACE (bundle.getFileName());
        loadUseAndUnload (bundle);
        EXPECT_EQ (__lsan_do_recoverable_leak_check(), 0) << "the report above lists what the module left";
    }
#else
    // Without the sanitizer: the heap must not keep growing from one load to the next. The first
    // loads set up what the host itself keeps (its X connection, the allocator's own bookkeeping);
    // the planner memory alone was more than 120 KB a load.
    for (const auto& bundle : bundles)
    {
        SCOPED_TRACE (bundle.getFileName());
        for (int i = 0; i < 3; ++i)
            loadUseAndUnload (bundle);
        const auto before = heapInUse();
        constexpr int cycles = 4;
        for (int i = 0; i < cycles && ! HasFatalFailure(); ++i)
            loadUseAndUnload (bundle);
        const auto grown = (double) heapInUse() - (double) before;
        EXPECT_LT (grown / cycles, 32.0 * 1024.0) << "bytes lost per load: " << grown / cycles;
    }
#endif
}

#else
TEST (PluginUnload, NeedsTheBuiltDeliverables) { GTEST_SKIP() << "plug-ins not built"; }
#endif
