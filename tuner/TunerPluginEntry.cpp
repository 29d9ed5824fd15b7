#include "tuner/TunerProcessor.h"

// Kept in its own file so that only the plug-in pulls it in; tests link the library without
// a plug-in entry point.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TunerProcessor();
}
