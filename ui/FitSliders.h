// The theme's slider needs more than the 20 pixels the form gives it; a small style
// sheet lets it fit. Does nothing where the toolkit offers no style sheets.
#pragma once

class wxSlider;

void FitSlidersToForm();

// Moves the slider to value and lays its thumb out there at once. The toolkit's slider
// keeps drawing the thumb where it was last laid out when its value changes without its
// window being laid out again (a run's positions, a reset), until the pointer passes.
void SetSliderValueShown(wxSlider& slider, int value);
