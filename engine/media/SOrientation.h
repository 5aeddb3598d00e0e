#pragma once

// How a stored picture is turned and mirrored to be shown as players show it (the
// stream's display matrix; only quarter turns and mirrors).
struct SOrientation {
    bool bSwap = false;     // a quarter turn: a shown row runs along a stored column
    bool bMirrorX = false;  // shown columns run backwards along their stored axis
    bool bMirrorY = false;  // shown rows run backwards along their stored axis
    bool Upright() const { return !bSwap && !bMirrorX && !bMirrorY; }
};
