/*
 * Forwards each engine call to the vocoder C interface through the one state handle this engine
 * owns. prepare replaces that state with a new one made for the given sample rate and hands it the
 * stagger last stored, so a stagger set before or between prepares is kept.
 */
#include "engines/VocoderEngine.h"

VocoderEngine::~VocoderEngine()
{
    vocoder_destroy (handle);
}

void VocoderEngine::prepare (double sampleRate, int /*maxBlockSize: the vocoder takes any count per call*/)
{
    // The previous state is released before the new one is made, so repeated prepares do not keep
    // old states alive.
    vocoder_destroy (handle);
    handle = vocoder_create (sampleRate);
    vocoder_set_stagger (handle, staggerIndex, staggerCount);
}

void VocoderEngine::reset()
{
    vocoder_reset (handle);
}

void VocoderEngine::setPitchRatio (float ratio)
{
    vocoder_set_pitch_ratio (handle, ratio);
}

void VocoderEngine::setFormantSemitones (float semitones)
{
    vocoder_set_formant_semitones (handle, semitones);
}

void VocoderEngine::setInputPeriod (float periodSamples)
{
    vocoder_set_period (handle, periodSamples);
}

void VocoderEngine::setMinFrequency (float) {}

void VocoderEngine::setStagger (int voiceIndex, int voiceCount)
{
    staggerIndex = voiceIndex;
    staggerCount = voiceCount;
    vocoder_set_stagger (handle, voiceIndex, voiceCount);
}

void VocoderEngine::process (const float* input, float* output, int numSamples)
{
    vocoder_process (handle, input, output, numSamples);
}

int VocoderEngine::getLatencySamples() const
{
    // The vocoder reports its latency in its own type; it is narrowed to int for the engine
    // interface.
    return static_cast<int> (vocoder_latency (handle));
}

const char* VocoderEngine::getName() const
{
    return "Vocoder";
}
