#include "ui/CQuorinView.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include "engine/document/CQuorinDoc.h"
#include "ui/ResourceIds.h"
#include "ui/FitSliders.h"

const wxString CQuorinView::kIdleText = "Not analyzing. Open a video file and push \"start\".";

namespace {
// The form's own size and the template places of its controls, in dialog units.
const wxSize kFormDlu(228, 194);
const wxPoint kPictureDlu(7, 7);
const wxSize kPictureSizeDlu(213, 151);
const wxPoint kStatusDlu(7, 164);
const wxSize kStatusSizeDlu(214, 10);
const wxPoint kSliderDlu(6, 175);
const wxSize kSliderSizeDlu(214, 9);
}  // namespace

CQuorinView::CQuorinView(wxWindow* pParent, CQuorinDoc* pDoc)
    : wxPanel(pParent, wxID_ANY),
      m_strStatus(kIdleText),
      m_pDoc(pDoc),
      m_timer(this, kDisplayTimerId) {
    static const bool bFitted = (FitSlidersToForm(), true);
    (void)bFitted;
    m_picture.Create(this, IDC_PICTURE, ConvertDialogToPixels(kPictureDlu),
                     ConvertDialogToPixels(kPictureSizeDlu));
    m_pStatus =
        new wxStaticText(this, IDC_STATUS, "Process status", ConvertDialogToPixels(kStatusDlu),
                         ConvertDialogToPixels(kStatusSizeDlu),
                         wxALIGN_LEFT | wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    m_slider.Create(this, IDC_SLIDER, 0, 0, 100, ConvertDialogToPixels(kSliderDlu),
                    ConvertDialogToPixels(kSliderSizeDlu), wxSL_HORIZONTAL | wxSL_BOTH);

    Bind(wxEVT_SIZE, &CQuorinView::OnSize, this);
    Bind(wxEVT_TIMER, &CQuorinView::OnTimer, this);
    for (const auto& type :
         {wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN,
          wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK,
          wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_CHANGED}) {
        m_slider.Bind(type, &CQuorinView::OnHScroll, this);
    }
    m_slider.Bind(wxEVT_LEFT_DOWN, &CQuorinView::OnSliderLeftDown, this);
    m_slider.Bind(wxEVT_LEFT_UP, &CQuorinView::OnSliderLeftUp, this);
}

CQuorinView::~CQuorinView() {
    m_timer.Stop();
}

void CQuorinView::DetachDocument() {
    m_timer.Stop();
    m_pDoc = nullptr;
}

wxSize CQuorinView::GetFormSize() const {
    return ConvertDialogToPixels(kFormDlu);
}

void CQuorinView::UpdateData() {
    m_pStatus->SetLabel(m_strStatus);
}

void CQuorinView::OnInitialUpdate() {
    UpdateData();
    Refresh();
    if (wxWindow* pFrame = GetParent()) {
        pFrame->Layout();
        if (wxTopLevelWindow* pTop = wxDynamicCast(pFrame, wxTopLevelWindow)) {
            pTop->SendSizeEvent();
        }
    }
    ShrinkParentToFit();
    if (m_pDoc != nullptr) {
        m_pDoc->PrepareAnalysis();
    }
}

void CQuorinView::ShrinkParentToFit() {
    wxWindow* pFrame = wxGetTopLevelParent(this);
    if (pFrame == nullptr) {
        return;
    }
    const wxSize client = GetClientSize();
    const wxSize form = GetFormSize();
    wxSize frame = pFrame->GetSize();
    if (client.x > form.x) {
        frame.x -= client.x - form.x;
    }
    if (client.y > form.y) {
        frame.y -= client.y - form.y;
    }
    if (frame != pFrame->GetSize()) {
        pFrame->SetSize(frame);
    }
}

void CQuorinView::ResetDisplay() {
    SetSliderValueShown(m_slider, 0);
    m_picture.SetPixels(nullptr, 0);
    m_strStatus = kIdleText;
    UpdateData();
}

void CQuorinView::ClearPicture() {
    m_picture.SetPixels(nullptr, 0);
    Refresh();
    Update();
}

void CQuorinView::SetSliderRange(int32_t nMaximum) {
    m_slider.SetRange(0, nMaximum);
    SetSliderValueShown(m_slider, m_slider.GetValue());
}

void CQuorinView::EnableSlider(bool bEnable) {
    m_slider.Enable(bEnable);
}

void CQuorinView::SetDisplayTimer(uint32_t nIntervalMs) {
    m_timer.Start(static_cast<int>(std::max<uint32_t>(nIntervalMs, 1)));
}

void CQuorinView::OnFramePixels(const uint8_t* pBlock, int32_t nLength) {
    m_picture.SetPixels(pBlock, nLength);
    // Painted at once rather than on a later paint event.
    if (m_picture.IsShownOnScreen()) {
        wxClientDC dc(&m_picture);
        m_picture.DrawFrame(dc);
    }
}

void CQuorinView::OnFramePosition(int32_t nFrameIndex) {
    SetSliderValueShown(m_slider, nFrameIndex);
    m_strStatus.Printf("Analyzing... Frame: %lld/%lld", static_cast<long long>(nFrameIndex) + 1,
                       static_cast<long long>(m_pDoc ? m_pDoc->m_llFrameCount.load() : 0));
    UpdateData();
}

void CQuorinView::OnSize(wxSizeEvent& event) {
    event.Skip();
    const wxSize client = GetClientSize();
    LayoutControls(client.x, client.y);
}

void CQuorinView::LayoutControls(int nWidth, int nHeight) {
    // A toolkit window cannot take a negative size: a client lower than 40 pixels
    // leaves the picture box with no height.
    m_picture.SetSize(0, 0, nWidth, std::max(nHeight - 40, 0), wxSIZE_FORCE);
    m_picture.Refresh();
    m_picture.Update();
    m_slider.SetSize(0, nHeight - 20, nWidth, 20, wxSIZE_FORCE);
    m_slider.Refresh();
    const wxSize status = m_pStatus->GetClientSize();
    m_pStatus->SetSize(0, nHeight - 40, status.x, status.y, wxSIZE_FORCE);
    m_pStatus->Refresh();
}

void CQuorinView::OnTimer(wxTimerEvent& event) {
    if (event.GetId() == kDisplayTimerId && m_pDoc != nullptr) {
        m_pDoc->m_hFrameEvent.Set();
    }
}

void CQuorinView::OnSliderLeftDown(wxMouseEvent& event) {
    m_bSliderPressed = true;
    m_bSliderDragging = false;
    m_bReleasePending = false;
    m_llDragSeek = -1;
    m_ptPress = wxGetMousePosition();
    event.Skip();
}

void CQuorinView::OnSliderLeftUp(wxMouseEvent& event) {
    // The toolkit reports the thumb's release after this.
    m_bReleasePending = m_bSliderDragging;
    m_bSliderPressed = false;
    m_bSliderDragging = false;
    event.Skip();
}

void CQuorinView::SeekToSliderPosition() {
    // The slider's range ends at the frame count, one past the last frame: the end of
    // the channel shows the last frame rather than nothing.
    const int64_t last = m_pDoc->m_llFrameCount.load() - 1;
    const int64_t frame = std::clamp<int64_t>(m_slider.GetValue(), 0, std::max<int64_t>(last, 0));
    // The graph already goes to the latest position asked for; asking again would start
    // its seek over.
    if (frame != m_llDragSeek) {
        m_llDragSeek = frame;
        m_pDoc->SeekToFrame(frame);
    }
}

void CQuorinView::OnHScroll(wxScrollEvent& event) {
    if (m_pDoc == nullptr) {
        return;
    }
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_SCROLL_LINEUP) {
        m_pDoc->OnFramePrev();
    } else if (type == wxEVT_SCROLL_LINEDOWN) {
        m_pDoc->OnFrameNext();
    } else if (type == wxEVT_SCROLL_THUMBTRACK) {
        // A click in the channel makes the thumb jump there with the pointer still:
        // only a thumb that follows a moving pointer is a drag.
        if (m_bSliderPressed && !m_bSliderDragging) {
            m_bSliderDragging = wxGetMousePosition() != m_ptPress;
        }
        if (m_bSliderDragging) {
            SeekToSliderPosition();
        }
    } else if (type == wxEVT_SCROLL_THUMBRELEASE && m_bReleasePending) {
        // A drag ends exactly where the thumb was let go.
        m_bReleasePending = false;
        SeekToSliderPosition();
    }
}
