// A message box that leaves the rest of the program usable: shown for a thread that
// waits for it to be closed, so the user can still pause or stop meanwhile.
#pragma once

#include <functional>
#include <string>

#include <wx/dialog.h>

#include "engine/document/SAnalysisHost.h"

class SMessageWindow : public wxDialog {
public:
    // onClosed runs once, when the user closes the box in any way.
    SMessageWindow(wxWindow* pParent, const wxString& text, EMessageKind kind,
                   std::function<void()> onClosed);
    ~SMessageWindow() override;

private:
    void Finish();

    std::function<void()> m_fnClosed;
};

// The same box, modal, for the UI thread: returns when the user has closed it.
void ShowMessageModal(wxWindow* pParent, const wxString& text, EMessageKind kind);

// The title of every message box.
inline const char* const kMessageTitle = "Molvane";
