#include "engines/SignalsmithEngine.h"

// The production engine's code is compiled once, here.
template class StretcherEngine<StftStretcher>;
