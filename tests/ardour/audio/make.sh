#!/usr/bin/env bash
# Voice-like test audio (espeak-ng + sox): a mono and a stereo file, 12 s, 44.1 kHz / 24 bit.
set -euo pipefail
cd "$(dirname "$0")"
espeak-ng -v en-us -s 150 -w voice1.wav "Hello there, this is a short test of the harmony plugin. The quick brown fox jumps over the lazy dog, and we sing a little tune together. One two three four, la la la."
espeak-ng -v en+f3 -s 140 -p 60 -w voice2.wav "Singing in the evening, the voices rise and fall. Another line of speech to give the tuner something to follow, with vowels held long, aaah, ooooh, eeee."
sox voice1.wav -r 44100 -b 24 voice-mono.wav gain -n -3
sox -M voice1.wav voice2.wav -r 44100 -b 24 voice-stereo.wav gain -n -3
