#ifndef SORIVANTA_VOCODER_H
#define SORIVANTA_VOCODER_H

/* Plain-function interface of the phase vocoder: the only way into the module.
   Every function accepts a null state and then does nothing (vocoder_process writes silence,
   vocoder_latency answers 0). Only vocoder_create and vocoder_destroy allocate or free;
   everything else is allocation-free and lock-free. A state is used by one thread at a time. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VocoderState VocoderState;

/* Never returns null: running out of memory while creating a state ends the process. */
VocoderState* vocoder_create (double sampleRate);
void vocoder_destroy (VocoderState* state);

/* Clears the signal history; ratios, period and stagger stay. */
void vocoder_reset (VocoderState* state);

/* Output delay behind the input, in samples (frame size - 1). */
uint32_t vocoder_latency (const VocoderState* state);

/* input and output may be the same buffer. */
void vocoder_process (VocoderState* state, const float* input, float* output, int32_t numSamples);

void vocoder_set_formant_semitones (VocoderState* state, float semitones);
/* Spreads frame times of several voices over one hop; clears the history. */
void vocoder_set_stagger (VocoderState* state, int32_t voiceIndex, int32_t voiceCount);
/* Clamped to 0.25..4; NaN and infinities are ignored. */
void vocoder_set_pitch_ratio (VocoderState* state, float ratio);
/* Input pitch period in samples; 0 or below when unknown. */
void vocoder_set_period (VocoderState* state, float periodSamples);

#ifdef __cplusplus
}
#endif

#endif
