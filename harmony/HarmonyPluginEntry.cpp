#include "harmony/HarmonyEngineProcessor.h"

// Kept in its own file so that only the deliverables pull it in; tests link the library
// without a plug-in entry point.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new HarmonyEngineProcessor();
}
