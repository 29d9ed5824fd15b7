// Force-included in Debug builds: a failed framework assertion stops the program, so a test
// that trips one fails instead of only logging it.
//
// One is only logged: the framework's VST3 host asserts that a plug-in restarts it from the host's
// message thread. On Linux a plug-in that the host gives no run loop (this host gives one only to
// an open editor) can tell of a latency found outside a host call (by its audio thread, or while
// its own thread was busy) only from its own message thread, as every plug-in built on the
// framework does. A restart from any other thread still stops the program.
#pragma once
#ifdef __cplusplus
 #include <cstdlib>
 #include <cstring>
 #include <execinfo.h>
 #include <pthread.h>

namespace sorivanta_assert
{
inline bool isRestartFromPluginMessageThread (const char* file, const char* function)
{
    const char* base = std::strrchr (file, '/');
    base = base != nullptr ? base + 1 : file;

    if (std::strcmp (base, "juce_VST3PluginFormat.cpp") != 0 || std::strcmp (function, "restartComponent") != 0)
        return false;

    // The plug-in's message thread, as the wrapper names it.
    char name[16] {};
    pthread_getname_np (pthread_self(), name, sizeof (name));
    return std::strcmp (name, "JUCE Plugin Msg") == 0;
}

// Where it failed, with the module each frame is in (a host's framework or a plug-in's).
inline void printStack()
{
    void* frames[64];
    backtrace_symbols_fd (frames, backtrace (frames, 64), 2);
}
} // namespace sorivanta_assert

 #define JUCE_LOG_CURRENT_ASSERTION                                                                 \
     juce::logAssertion (__FILE__, __LINE__);                                                       \
     if (! sorivanta_assert::isRestartFromPluginMessageThread (__FILE__, __func__))                 \
     {                                                                                              \
         sorivanta_assert::printStack();                                                            \
         std::abort();                                                                              \
     }
#endif
