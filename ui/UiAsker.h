// Asking the user something on behalf of a thread that must wait for the answer.
#pragma once

#include <functional>
#include <memory>

// Runs show on the UI thread and returns once the token passed to it has been dropped
// (after the answer was stored), or at once when the program is closing. Called on the
// UI thread, show runs at once. The host that shows the document supplies it.
using SUiAsker = std::function<void(const std::function<void(std::shared_ptr<void> token)>& show)>;

// The main window, parent of dialogs shown for other threads (may be null).
class wxWindow;
wxWindow* DialogParent();
