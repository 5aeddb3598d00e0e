// Work that may take all the time it likes (a pass over a whole video in the background)
// runs at the lowest priority, so that the frames the user asks for decode first. The one
// place that calls the system for it.
#pragma once

// Lowers the calling thread to the lowest priority; the threads it starts from then on
// (a decoder's, a scaler's) take the same. False where the system does not allow it.
bool LowerThisThreadsPriority();
