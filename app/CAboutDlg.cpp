/*
 * Builds the About box from a fixed text, the 32-pixel icon and an OK button. Positions and sizes
 * are given in dialog units and turned into pixels, so the layout follows the dialog's font.
 */
#include "app/CAboutDlg.h"

#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "app/AppIcons.h"
#include "Version.h"

const wxString CAboutDlg::kText =
    "Molvane " MOLVANE_VERSION
    "\n"
    "\n"
    "\n"
    "Converts video streams using FFmpeg (libavformat, libavcodec, libswscale).\n"
    "Built on wxWidgets, FFmpeg, libpng and libjpeg.";

CAboutDlg::CAboutDlg(wxWindow* pParent)
    : wxDialog(pParent, wxID_ANY, "About Molvane", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
    SetClientSize(ConvertDialogToPixels(wxSize(235, 82)));
    new wxStaticBitmap(this, wxID_ANY, AppIcon(32), ConvertDialogToPixels(wxPoint(7, 7)),
                       ConvertDialogToPixels(wxSize(20, 20)));
    auto* pText = new wxStaticText(this, wxID_ANY, "", ConvertDialogToPixels(wxPoint(37, 7)),
                                   ConvertDialogToPixels(wxSize(161, 68)), wxST_NO_AUTORESIZE);
    // SetLabelText shows an ampersand as it is, where SetLabel would take it for a mnemonic.
    pText->SetLabelText(kText);
    auto* pOk = new wxButton(this, wxID_OK, "OK", ConvertDialogToPixels(wxPoint(178, 7)),
                             ConvertDialogToPixels(wxSize(50, 16)));
    pOk->SetDefault();
    pOk->SetFocus();
    // Esc acts as OK, since the box has no Cancel button.
    SetEscapeId(wxID_OK);
    SetIcons(AppIcons());
    CentreOnParent();
}
