// The theme's slider needs more than the 20 pixels the form gives it; a small style
// sheet lets it fit. Does nothing where the toolkit offers no style sheets.
#pragma once

void FitSlidersToForm();
