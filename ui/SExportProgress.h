// How far a running export has come, in the status bar of the window: the percentage in the
// first pane and a Cancel button beside it, which ends the export as Analysis > Stop does.
#pragma once

#include <functional>

#include <wx/string.h>

class wxButton;
class wxFrame;
class wxSizeEvent;

class SExportProgress {
public:
    // onCancel: what the button does (the window's Stop).
    explicit SExportProgress(std::function<void()> onCancel);

    // Shows text in pFrame's status bar with the button beside it.
    void Show(wxFrame* pFrame, const wxString& text);
    // Takes the text and the button away ("Ready" in their place).
    void Hide(wxFrame* pFrame);
    // The button, once made (null before the first export).
    wxButton* CancelButton() const { return m_pCancel; }

private:
    void Place();

    std::function<void()> m_fnCancel;
    wxButton* m_pCancel = nullptr;  // a child of the status bar, which deletes it
};
