// How far a running export has come, in a pane of the window's status bar of its own: the
// text ("Exporting NAME: 12%", with "paused" while it is) and a Cancel button after it, which
// ends the export as Analysis > Stop does. Nothing else writes into that pane, so neither a
// menu's hint nor the pixel read-out takes its place; it takes no room while nothing runs.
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

    // Shows text in pFrame's status bar with the button after it.
    void Show(wxFrame* pFrame, const wxString& text);
    // Takes the text and the button away.
    void Hide(wxFrame* pFrame);
    // The text shown ("" when none).
    const wxString& Text() const { return m_strText; }
    // The button, once made (null before the first export).
    wxButton* CancelButton() const { return m_pCancel; }

private:
    void Place();

    std::function<void()> m_fnCancel;
    wxString m_strText;
    wxButton* m_pCancel = nullptr;  // a child of the status bar, which deletes it
};
