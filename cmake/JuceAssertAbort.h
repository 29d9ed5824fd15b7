// Force-included in Debug builds: a failed framework assertion stops the program, so a test
// that trips one fails instead of only logging it.
#pragma once
#ifdef __cplusplus
 #include <cstdlib>
 #define JUCE_LOG_CURRENT_ASSERTION juce::logAssertion (__FILE__, __LINE__); std::abort();
#endif
