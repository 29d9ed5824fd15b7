/*
 * Turns the "engine" parameter's choice index into an integer engine code, and a code into a
 * status name for the editors or a new engine object.
 */
#include "engines/PitchShiftEngine.h"

#include "engines/PsolaEngine.h"
#include "engines/SignalsmithEngine.h"
#include "engines/VocoderEngine.h"

const char* engineStatusName (int engineType)
{
    switch (engineType)
    {
        case EngineType::None:        return "Rubber Band";
        case EngineType::Signalsmith: return "Signalsmith";
        case EngineType::Psola:       return "Live";
        case EngineType::Vocoder:     return "Studio";
        default:                      return "?";
    }
}

// Choice indices are not engine codes: choice 0 gives Vocoder (3) and 1 gives Signalsmith (1). Any
// other choice, negative ones included, is Auto; for example choice 3 while playing live with no
// formant shift gives Psola.
int resolveEngineType (int engineChoice, bool renderingOffline, bool formantActive)
{
    switch (engineChoice)
    {
        case 0: return EngineType::Vocoder;
        case 1: return EngineType::Signalsmith;
        case 2: return EngineType::Psola;
        default:
            // Auto: the spectral engine when quality matters more than latency, or when only it
            // can move formants.
            return (renderingOffline || formantActive) ? EngineType::Vocoder : EngineType::Psola;
    }
}

std::unique_ptr<PitchShiftEngine> createPitchShiftEngine (int engineType)
{
    switch (engineType)
    {
        case EngineType::Signalsmith: return std::make_unique<SignalsmithEngine>();
        case EngineType::Psola:   return std::make_unique<PsolaEngine>();
        case EngineType::Vocoder: return std::make_unique<VocoderEngine>();
        // None (0) and unknown codes make no engine; PitchShiftVoice then renders through its
        // Vocoder slot.
        default:                return nullptr;
    }
}
