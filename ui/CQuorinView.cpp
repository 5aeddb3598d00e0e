#include "ui/CQuorinView.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include "engine/document/CQuorinDoc.h"
#include "output/SImage.h"
#include "ui/FitSliders.h"
#include "ui/FrameTarget.h"
#include "ui/ResourceIds.h"
#include "ui/SScopesPanel.h"
#include "ui/STimelineStrip.h"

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
// The rows below the picture, top to bottom, in pixels: the status line (with the frame's
// facts at its right end), the slider, then the timeline. A row added takes its height here.
constexpr int kStatusRowHeight = 20;
constexpr int kSliderHeight = 20;
constexpr int kRowsBelowPicture = kStatusRowHeight + kSliderHeight + STimelineStrip::kHeight;
}  // namespace

CQuorinView::CQuorinView(wxWindow* pParent, CQuorinDoc* pDoc)
    : wxPanel(pParent, wxID_ANY),
      m_strStatus(kIdleText),
      m_pDoc(pDoc),
      m_progress([this] {
          // As Analysis > Stop, through the window's own command.
          wxCommandEvent stop(wxEVT_MENU, ID_ANALYSIS_STOP);
          stop.SetEventObject(this);
          if (wxWindow* pTop = wxGetTopLevelParent(this)) {
              pTop->ProcessWindowEvent(stop);
          }
      }),
      m_timer(this, kDisplayTimerId) {
    static const bool bFitted = (FitSlidersToForm(), true);
    (void)bFitted;
    m_picture.Create(this, IDC_PICTURE, ConvertDialogToPixels(kPictureDlu),
                     ConvertDialogToPixels(kPictureSizeDlu));
    m_pStatus =
        new wxStaticText(this, IDC_STATUS, "Process status", ConvertDialogToPixels(kStatusDlu),
                         ConvertDialogToPixels(kStatusSizeDlu),
                         wxALIGN_LEFT | wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    m_pFacts = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    m_pFacts->SetToolTip(
        "Timecode (where the file has one), presentation time, picture type (I, P, B) and K "
        "for a key frame");
    m_slider.Create(this, IDC_SLIDER, 0, 0, 100, ConvertDialogToPixels(kSliderDlu),
                    ConvertDialogToPixels(kSliderSizeDlu), wxSL_HORIZONTAL | wxSL_BOTH);
    m_pStrip = new STimelineStrip(this, m_facts);
    m_pStrip->SetGoTo([this](int64_t frame) { GoToFrame(frame); });

    Bind(wxEVT_SIZE, &CQuorinView::OnSize, this);
    Bind(wxEVT_TIMER, &CQuorinView::OnTimer, this);
    for (const auto& type :
         {wxEVT_SCROLL_TOP, wxEVT_SCROLL_BOTTOM, wxEVT_SCROLL_LINEUP, wxEVT_SCROLL_LINEDOWN,
          wxEVT_SCROLL_PAGEUP, wxEVT_SCROLL_PAGEDOWN, wxEVT_SCROLL_THUMBTRACK,
          wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_CHANGED}) {
        m_slider.Bind(type, &CQuorinView::OnHScroll, this);
    }
    // Entering counts as a move: a window moved under a still pointer gives no motion.
    m_picture.Bind(wxEVT_MOTION, &CQuorinView::OnPictureMotion, this);
    m_picture.Bind(wxEVT_ENTER_WINDOW, &CQuorinView::OnPictureMotion, this);
    m_picture.Bind(wxEVT_LEAVE_WINDOW, &CQuorinView::OnPictureLeave, this);
    m_picture.Bind(wxEVT_MOUSEWHEEL, &CQuorinView::OnPictureWheel, this);
    // A new frame, format, zoom or pan changes what lies under the pointer.
    m_picture.SetChangeHandler([this] { RefreshPixel(); });
    m_slider.Bind(wxEVT_LEFT_DOWN, &CQuorinView::OnSliderLeftDown, this);
    m_slider.Bind(wxEVT_LEFT_UP, &CQuorinView::OnSliderLeftUp, this);
}

CQuorinView::~CQuorinView() {
    m_timer.Stop();
    if (m_pScopes != nullptr) {
        m_pScopes->Destroy();
    }
}

void CQuorinView::UpdateStreamFacts() {
    if (m_pDoc != nullptr) {
        m_facts.Update(*m_pDoc);
    }
    m_pStrip->Refresh(false);
    if (m_pScopes != nullptr) {
        m_pScopes->StatsGrew();
    }
}

void CQuorinView::OnFrameStats(bool /*bDone*/) {
    UpdateStreamFacts();
}

bool CQuorinView::ScopesShown() const {
    return m_pScopes != nullptr && m_pScopes->IsShown();
}

void CQuorinView::ShowScopes(bool bShow) {
    if (bShow && m_pScopes == nullptr) {
        m_pScopes = new SScopesPanel(wxGetTopLevelParent(this), m_facts);
        m_pScopes->SetGoTo([this](int64_t frame) { GoToFrame(frame); });
    }
    if (m_pScopes != nullptr) {
        m_pScopes->Show(bShow);
        if (bShow) {
            m_pScopes->SetCurrent(m_nShownFrame);
            m_pScopes->ShowPicture(m_picture.Picture());
            m_pScopes->StatsGrew();
        }
    }
}

void CQuorinView::DetachDocument() {
    m_timer.Stop();
    m_pDoc = nullptr;
}

wxSize CQuorinView::GetFormSize() const {
    return ConvertDialogToPixels(kFormDlu);
}

void CQuorinView::UpdateData() {
    m_pStatus->SetLabel(StatusLine());
}

wxString CQuorinView::StatusLine() const {
    wxString line = m_strStatus;
    // The frame's index, as its still's name and the command line give it.
    if (m_nShownFrame >= 0) {
        line += wxString::Format("  #%d", m_nShownFrame);
    }
    if (m_nIndexing >= 0) {
        line += wxString::FromUTF8("   Indexing\u2026 ") + wxString::Format("%d %%", m_nIndexing);
    }
    return line;
}

void CQuorinView::ShowIndexing(int percent) {
    m_nIndexing = percent;
    UpdateStreamFacts();
    // The count the status line names has grown with the index.
    if (m_nShownFrame >= 0) {
        FormatPosition(m_nShownFrame);
    }
    UpdateData();
}

void CQuorinView::FormatPosition(int32_t nFrameIndex) {
    m_nShownFrame = nFrameIndex;
    m_strStatus.Printf("Analyzing... Frame: %lld/%lld", static_cast<long long>(nFrameIndex) + 1,
                       static_cast<long long>(m_pDoc ? m_pDoc->GetFrameCount() : 0));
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
    // The window takes the form's size once, when it first shows; later opens keep the
    // size the user gave it.
    if (!m_bFormSized) {
        m_bFormSized = true;
        ShrinkParentToFit();
    }
    if (m_pDoc != nullptr) {
        // The build ends at once for a file already open, else once the file has opened
        // (OnBuildEnded).
        m_pDoc->PrepareAnalysis();
    }
}

void CQuorinView::OnBuildEnded(bool bOk) {
    if (bOk) {
        FitParentToPicture();
    }
    if (m_fnBuildEnded) {
        m_fnBuildEnded(bOk);
    }
}

void CQuorinView::ShowOpening(const std::string& title) {
    m_timecode = SFileTimecode{};
    m_strStatus = wxString::FromUTF8("Opening " + title + "\u2026");
    m_nIndexing = -1;
    m_facts.Forget();
    m_pStrip->SetCurrent(-1);
    m_pStrip->Refresh(false);
    m_nShownFrame = -1;
    UpdateData();
}

void CQuorinView::FitParentToPicture() {
    wxTopLevelWindow* pTop = wxDynamicCast(wxGetTopLevelParent(this), wxTopLevelWindow);
    const SPictureFormat& format = m_picture.Format();
    if (pTop == nullptr || pTop->IsMaximized() || pTop->IsFullScreen() || format.m_nHeight <= 0 ||
        m_picture.DisplayWidth() <= 0) {
        return;
    }
    // A picture box the user has resized (the window dragged larger or smaller) stays.
    const wxSize box = m_picture.GetSize();
    if (m_bFitted &&
        (std::abs(box.x - m_sizeFitted.x) > 4 || std::abs(box.y - m_sizeFitted.y) > 4)) {
        return;
    }
    // The frame at its own size where it fits in most of the screen, else as large as
    // fits. The window only grows: a small video keeps the room the window has. Below the
    // picture: the rows of the status line and the slider.
    const wxRect area = wxDisplay(pTop).GetClientArea();
    const wxSize extra = pTop->GetSize() - pTop->GetClientSize() + wxSize(0, kRowsBelowPicture);
    const double room = 0.9;
    const double scale = std::min({1.0, (area.width * room - extra.x) / m_picture.DisplayWidth(),
                                   (area.height * room - extra.y) / format.m_nHeight});
    const wxSize form = GetFormSize();
    const wxSize want(
        std::max({static_cast<int>(m_picture.DisplayWidth() * scale), form.x, box.x}),
        std::max({static_cast<int>(format.m_nHeight * scale), form.y - kRowsBelowPicture, box.y}));
    m_bFitted = true;
    m_sizeFitted = want;
    if (want != box) {
        pTop->SetClientSize(want + wxSize(0, kRowsBelowPicture));
    }
}

void CQuorinView::SetPictureFormat(const SPictureFormat& format) {
    m_picture.SetFormat(format);
    m_timecode = m_pDoc != nullptr ? m_pDoc->Timecode() : SFileTimecode{};
    const wxSize client = GetClientSize();
    LayoutControls(client.x, client.y);
    // An MXF frame is written widened to its display width (three columns to four at
    // 720 rows, else two to three): the window shows it as it is written.
    int32_t width = 0;
    if (m_pDoc != nullptr && m_pDoc->IsMxf()) {
        width = format.m_nHeight == 720 ? static_cast<int32_t>(4 * int64_t{format.m_nWidth} / 3)
                                        : static_cast<int32_t>(3 * int64_t{format.m_nWidth} / 2);
    }
    m_picture.SetDisplayWidth(width);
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
    m_strFacts.clear();
    m_pFacts->SetLabel(m_strFacts);
    m_picture.SetPixels(SPicture{});
    m_strStatus = kIdleText;
    m_nIndexing = -1;
    m_nShownFrame = -1;
    UpdateData();
}

void CQuorinView::ClearPicture() {
    m_picture.SetPixels(SPicture{});
    Refresh();
    Update();
}

void CQuorinView::SetSliderRange(int32_t nMaximum) {
    m_slider.SetRange(0, nMaximum);
    SetSliderValueShown(m_slider, m_slider.GetValue());
    UpdateStreamFacts();
}

void CQuorinView::EnableSlider(bool bEnable) {
    m_slider.Enable(bEnable);
}

void CQuorinView::SetDisplayTimer(uint32_t nIntervalMs) {
    m_timer.Start(static_cast<int>(std::max<uint32_t>(nIntervalMs, 1)));
}

void CQuorinView::OnFramePixels(const SPicture& picture) {
    if (m_picture.SetPixels(picture)) {
        ++m_llPicturesShown;
    }
    if (m_pScopes != nullptr) {
        m_pScopes->ShowPicture(picture);
    }
    // Painted at once rather than on a later paint event.
    if (m_picture.IsShownOnScreen()) {
        wxClientDC dc(&m_picture);
        m_picture.DrawFrame(dc);
    }
}

void CQuorinView::OnFramePosition(int32_t nFrameIndex) {
    SetSliderValueShown(m_slider, nFrameIndex);
    m_pStrip->SetCurrent(nFrameIndex);
    if (m_pScopes != nullptr) {
        m_pScopes->SetCurrent(nFrameIndex);
    }
    FormatPosition(nFrameIndex);
    UpdateData();
    UpdateExportProgress();
}

wxFrame* CQuorinView::ParentFrame() const {
    return wxDynamicCast(wxGetTopLevelParent(const_cast<CQuorinView*>(this)), wxFrame);
}

void CQuorinView::UpdateExportProgress() {
    wxFrame* pFrame = ParentFrame();
    if (m_pDoc == nullptr || pFrame == nullptr || pFrame->GetStatusBar() == nullptr) {
        return;
    }
    const int32_t state = m_pDoc->GetState();
    const bool bExporting =
        IsConversionMode(m_pDoc->GetMode()) &&
        (state == StateRunning || state == StatePaused || state == StatePausePending);
    const int64_t count = m_pDoc->GetFrameCount();
    if (!bExporting || count <= 0) {
        if (!m_strProgress.empty()) {
            m_strProgress.clear();
            m_progress.Hide(pFrame);
        }
        return;
    }
    // How many of the frames the export takes it has reached, and which frames those are
    // where it takes only some.
    const SRunRecordPtr& record = m_pDoc->CurrentRecord();
    const SFrameSelection selection = record ? record->m_selection : SFrameSelection{};
    const int64_t total = selection.Count(count);
    const int64_t done = selection.Count(std::min(m_pDoc->GetCurrentFrame() + 1, count));
    const int percent =
        total > 0 ? static_cast<int>(std::clamp<int64_t>(done * 100 / total, 0, 100)) : 0;
    wxString which;
    if (!selection.IsWhole()) {
        which = selection.m_llTo >= 0 ? wxString::Format(" (frames %lld to %lld",
                                                         static_cast<long long>(selection.First()),
                                                         static_cast<long long>(selection.m_llTo))
                                      : wxString::Format(" (frames %lld to the end",
                                                         static_cast<long long>(selection.First()));
        if (selection.m_llEvery > 1) {
            which += wxString::Format(", every %lld", static_cast<long long>(selection.m_llEvery));
        }
        which += ")";
    }
    wxString text = wxString::Format("Exporting %s%s: %d%%", wxString::FromUTF8(m_pDoc->GetTitle()),
                                     which, percent);
    if (state == StatePaused) {
        text += wxString::FromUTF8(" \u2014 paused");
    }
    if (text != m_strProgress || m_progress.Text() != text) {
        m_strProgress = text;
        m_progress.Show(pFrame, m_strProgress);
    }
}

void CQuorinView::OnRunEnded() {
    wxFrame* pFrame = ParentFrame();
    if (!m_strProgress.empty() && pFrame != nullptr) {
        m_strProgress.clear();
        m_progress.Hide(pFrame);
    }
}

void CQuorinView::OnFrameFacts(const SFrameFacts& facts) {
    if (facts.m_cType != '?') {
        m_facts.NoteShown(facts.m_nIndex, facts.m_cType);
    }
    // Time as minutes:seconds.milliseconds, the picture type, and K for a key frame.
    m_strFacts = wxString::FromUTF8(FormatSeconds(facts.m_dSeconds)) +
                 wxString::Format("  %c%s", facts.m_cType, facts.m_bKey ? " K" : "");
    if (m_timecode.Has()) {
        m_strFacts = "TC " + m_timecode.At(facts.m_nIndex) + "  " + m_strFacts;
    }
    m_pFacts->SetLabel(m_strFacts);
}

void CQuorinView::OnSize(wxSizeEvent& event) {
    event.Skip();
    const wxSize client = GetClientSize();
    LayoutControls(client.x, client.y);
}

void CQuorinView::LayoutControls(int nWidth, int nHeight) {
    // The picture takes all the room the rows below it leave. A toolkit window cannot take
    // a negative size: a client lower than the rows leaves the picture box with no height.
    m_picture.SetSize(0, 0, nWidth, std::max(nHeight - kRowsBelowPicture, 0), wxSIZE_FORCE);
    m_picture.Refresh();
    m_picture.Update();
    int y = nHeight - kRowsBelowPicture;
    const int statusY = y;
    y += kStatusRowHeight;
    m_slider.SetSize(0, y, nWidth, kSliderHeight, wxSIZE_FORCE);
    m_slider.Refresh();
    m_pStrip->SetSize(0, y + kSliderHeight, nWidth, STimelineStrip::kHeight, wxSIZE_FORCE);
    // The frame's facts at the right end; the status line takes the room left of them:
    // beside the position it says the index and the index scan's progress.
    const wxSize status = m_pStatus->GetClientSize();
    const wxString widest =
        m_timecode.Has() ? "TC 00:00:00;00  0:00:00.000  B K" : "0:00:00.000  B K";
    const int nFactsW = std::min(m_pFacts->GetTextExtent(widest).x + 12, nWidth / 2);
    const int nStatusW = std::max(nWidth - nFactsW, 0);
    m_pStatus->SetSize(0, statusY, nStatusW, status.y, wxSIZE_FORCE);
    m_pStatus->Refresh();
    m_pFacts->SetSize(nWidth - nFactsW, statusY, std::max(nFactsW - 4, 0), status.y, wxSIZE_FORCE);
}

void CQuorinView::OnTimer(wxTimerEvent& event) {
    if (event.GetId() == kDisplayTimerId && m_pDoc != nullptr) {
        m_pDoc->SetFrameEvent();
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

int64_t CQuorinView::SliderFrame() const {
    // The slider's range ends at the frame count, one past the last frame: the end of
    // the channel shows the last frame rather than nothing.
    const int64_t last = m_pDoc->GetFrameCount() - 1;
    return std::clamp<int64_t>(m_slider.GetValue(), 0, std::max<int64_t>(last, 0));
}

void CQuorinView::SeekToSliderPosition() {
    const int64_t frame = SliderFrame();
    // The source already goes to the latest position asked for; asking again would start
    // its seek over.
    if (frame != m_llDragSeek) {
        m_llDragSeek = frame;
        m_pDoc->SeekToFrame(frame);
    }
}

void CQuorinView::ShowSliderFrame() {
    // Whatever moved the thumb (a click in the channel, the wheel, Page Up/Down, Home,
    // End), the picture goes where the thumb is, unless it already goes there.
    const int64_t frame = SliderFrame();
    if (frame != AskedFrame() && m_slider.IsEnabled()) {
        m_pDoc->SeekToFrame(frame);
    }
}

void CQuorinView::OnPictureMotion(wxMouseEvent& event) {
    event.Skip();
    m_bPointerOnPicture = true;
    m_ptPointer = event.GetPosition();
    RefreshPixel();
}

void CQuorinView::OnPictureLeave(wxMouseEvent& event) {
    event.Skip();
    // A leave that a grab makes (a menu, the window becoming active) with the pointer still
    // over the picture does not end the read-out.
    const wxPoint pointer = m_picture.ScreenToClient(wxGetMousePosition());
    if (wxRect(m_picture.GetClientSize()).Contains(pointer)) {
        m_ptPointer = pointer;
    } else {
        m_bPointerOnPicture = false;
    }
    RefreshPixel();
}

void CQuorinView::RefreshPixel() {
    // The values of the frame shown now, at the pointer's place in it: never those of a
    // frame or a file shown before.
    int x = 0, y = 0;
    uint8_t rgb[3] = {0, 0, 0};
    const bool bOnPicture = m_bPointerOnPicture && m_picture.PixelAt(m_ptPointer, x, y, rgb);
    const wxString pixel =
        bOnPicture ? wxString::Format("x %d, y %d: R %u G %u B %u", x, y, rgb[0], rgb[1], rgb[2])
                   : wxString();
    if (m_pScopes != nullptr) {
        m_pScopes->MarkPixel(bOnPicture ? x : -1, y, rgb);
    }
    if (pixel == m_strPixel) {
        return;
    }
    m_strPixel = pixel;
    wxFrame* pFrame = ParentFrame();
    if (pFrame != nullptr && pFrame->GetStatusBar() != nullptr &&
        pFrame->GetStatusBar()->GetFieldsCount() > kStatusPixelPane) {
        pFrame->SetStatusText(m_strPixel, kStatusPixelPane);
    }
}

void CQuorinView::OnPictureWheel(wxMouseEvent& event) {
    if (!event.ControlDown()) {
        event.Skip();
        return;
    }
    // Ctrl and the wheel: a zoom level in or out, below fitting the box too.
    if (event.GetWheelRotation() > 0) {
        m_picture.ZoomIn();
    } else if (event.GetWheelRotation() < 0) {
        m_picture.ZoomOut();
    }
}

void CQuorinView::GoToFrame(int64_t frame) {
    if (m_pDoc == nullptr) {
        return;
    }
    frame = std::clamp<int64_t>(frame, 0, std::max<int64_t>(m_pDoc->GetFrameCount() - 1, 0));
    m_pDoc->SeekToFrame(frame);
    SetSliderValueShown(m_slider, static_cast<int>(frame));
}

int64_t CQuorinView::AskedFrame() const {
    const int64_t pending = m_pDoc->GetStepTarget();
    return pending >= 0 ? pending : m_pDoc->GetCurrentFrame();
}

void CQuorinView::PageBy(bool bForward) {
    if (m_pDoc == nullptr) {
        return;
    }
    // As the slider's own Page Up and Page Down: a page from the thumb's frame.
    const int64_t page = std::max(m_slider.GetPageSize(), 1);
    GoToFrame(SliderFrame() + (bForward ? page : -page));
}

bool CQuorinView::StepToKeyFrame(bool bForward) {
    if (m_pDoc == nullptr) {
        return false;
    }
    const int64_t key = m_pDoc->KeyFrameFrom(AskedFrame(), bForward);
    if (key < 0) {
        return false;
    }
    GoToFrame(key);
    return true;
}

wxImage CQuorinView::FrameImage() const {
    if (!m_picture.HasPixels()) {
        return wxImage();
    }
    // As the frame's still is written: an MXF frame widened to its display width.
    SImage widened{};
    SPicture picture = m_picture.Picture();
    try {
        if (m_pDoc != nullptr && m_pDoc->IsMxf() && WidenMxfFrame(picture, &widened) != nullptr) {
            picture = PictureOf(widened);
        }
    } catch (const std::bad_alloc&) {
        return wxImage();
    }
    const int32_t width = picture.m_format.m_nWidth, height = picture.m_format.m_nHeight;
    wxImage image(width, height, false);
    unsigned char* pOut = image.GetData();
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* pRow = picture.Row(y);
        for (int32_t x = 0; x < width; ++x, pOut += 3) {
            pOut[0] = pRow[3 * x + 2];
            pOut[1] = pRow[3 * x + 1];
            pOut[2] = pRow[3 * x];
        }
    }
    DestroyImage(&widened);
    return image;
}

void CQuorinView::Step(bool bForward) {
    if (bForward) {
        m_pDoc->OnFrameNext();
    } else {
        m_pDoc->OnFramePrev();
    }
    // The thumb names the frame the step goes to, not where the toolkit moved it.
    const int64_t target = m_pDoc->GetStepTarget();
    if (target >= 0) {
        SetSliderValueShown(m_slider, static_cast<int>(target));
    }
}

void CQuorinView::OnHScroll(wxScrollEvent& event) {
    if (m_pDoc == nullptr) {
        return;
    }
    const wxEventType type = event.GetEventType();
    const bool bAfterStep = m_bStepped;
    m_bStepped = false;
    if (type == wxEVT_SCROLL_LINEUP || type == wxEVT_SCROLL_LINEDOWN) {
        Step(type == wxEVT_SCROLL_LINEDOWN);
        m_bStepped = true;  // the toolkit's "changed" that follows is this step's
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
    } else if (!bAfterStep && !m_bSliderDragging) {
        ShowSliderFrame();
    }
}
