// What the analysis document needs of whoever shows it: the view operations, the
// frame messages, the completion command, message boxes. The desktop program
// implements it with wxWidgets, the command-line tool headless, tests by recording.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "graph/GraphTypes.h"

enum class EMessageKind { Info, Error };

class SAnalysisHost {
public:
    virtual ~SAnalysisHost() = default;

    // View operations. Called on the UI thread they act at once. Called from any
    // other thread (a graph build at the end of a conversion run happens on a
    // streaming thread) they are queued to the UI thread in call order, in the same
    // queue as the frame messages below, and return without waiting.

    // Empties the picture box and repaints the view at once.
    virtual void ClearPicture() = 0;
    // Slider to 0, picture emptied, idle status text.
    virtual void ResetDisplay() = 0;
    // The picture box takes the frame format and drops the frame it held.
    virtual void SetPictureFormat(const SBitmapInfoHeader& header) = 0;
    // Slider range 0..maximum (no redraw), a tick at every position.
    virtual void SetSliderRange(int32_t maximum) = 0;
    virtual void EnableSlider(bool enable) = 0;
    // Display timer 1 with this interval (replacing an earlier one); every tick
    // sets the document's frame event.
    virtual void SetDisplayTimer(uint32_t intervalMs) = 0;

    // Frame messages, posted from the streaming thread; never wait. The block's
    // ownership passes with the call (it is freed even when the post fails).
    virtual void PostFramePixels(std::unique_ptr<uint8_t[]> block, int32_t length) = 0;
    virtual void PostFramePosition(int32_t frameIndex) = 0;

    // Posts the completion command: the host later calls the document's
    // OnAnalysisCompleted on the UI thread, after the handler running now returns.
    virtual void PostAnalysisCompleted() = 0;

    // Shows a message and returns when the user has closed it. From a thread other
    // than the UI thread the message is shown on the UI thread while the caller
    // waits; the UI stays usable meanwhile.
    virtual void MessageBox(const std::string& text, EMessageKind kind) = 0;

    // Called between frames of a long conversion so that the host can serve work
    // that is waiting (at most every 2 s).
    virtual void ServePendingWork() {}
};
