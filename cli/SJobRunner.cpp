#include "SJobRunner.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "CQuorinDoc.h"
#include "SProgressBar.h"

namespace fs = std::filesystem;

namespace {

// A run that shows no sign of life for this long is given up.
constexpr std::chrono::seconds kStallLimit(60);
// How long the frame posts must stay quiet before a paused graph counts as at rest.
constexpr std::chrono::milliseconds kSettle(100);

std::string StillName(const std::string& strBase, int64_t llIndex) {
    std::vector<char> name(strBase.size() + 32);
    std::snprintf(name.data(), name.size(), "%s_%04d.png", strBase.c_str(),
                  static_cast<int32_t>(llIndex));
    return name.data();
}

}  // namespace

SJobRunner::SJobRunner(SConsole& console, const SCliArgs& args)
    : m_console(console), m_args(args), m_host(console), m_pDoc(std::make_unique<CQuorinDoc>()) {
    CQuorinDoc* pDoc = m_pDoc.get();
    m_host.SetCompletionHandler([pDoc] { pDoc->OnAnalysisCompleted(); });
    m_host.SetTimerHandler([pDoc] { pDoc->m_hFrameEvent.Set(); });
    m_pDoc->AttachView(&m_host);
}

SJobRunner::~SJobRunner() {
    m_pDoc.reset();
    // Work still queued for the document has nobody to go to.
    m_host.SetCompletionHandler({});
    m_host.SetTimerHandler({});
}

int SJobRunner::Fail(const std::string& strText) {
    m_console.Error("molvane-cli: " + strText);
    return 1;
}

bool SJobRunner::WaitFor(const std::function<bool()>& fnDone, const char* pszWhat, bool bProgress) {
    CQuorinDoc& doc = *m_pDoc;
    SProgressBar bar;
    std::function<void()> fnIdle;
    if (bProgress && m_console.HasProgress()) {
        fnIdle = [&] {
            const int64_t llDone = doc.m_nMode.load() == ModeNone ? doc.m_llFrameCount.load()
                                                                  : doc.m_llCurrentFrame.load() + 1;
            m_console.Progress(
                bar.Format(llDone, doc.m_llFrameCount.load(), SProgressBar::Clock::now()));
        };
    }
    // Frames that arrive count as progress even when nothing is posted for them.
    auto fnProbe = [&doc] { return doc.m_llCurrentFrame.load() * 4 + doc.m_nState.load(); };
    const auto eEnd = m_host.RunUntil(fnDone, kStallLimit, fnProbe, fnIdle);
    m_console.ClearProgress();
    if (eEnd == SHeadlessHost::ELoopEnd::Stalled) {
        Fail(std::string("gave up ") + pszWhat + " " + m_args.m_strVideo +
             ": nothing happened for " + std::to_string(kStallLimit.count()) + " s");
        return false;
    }
    return true;
}

bool SJobRunner::NoErrorsSince(size_t nFirst) const {
    const auto messages = m_host.Messages();
    for (size_t i = nFirst; i < messages.size(); ++i) {
        if (messages[i].m_eKind == EMessageKind::Error) {
            return false;
        }
    }
    return true;
}

std::string SJobRunner::FindMessage(size_t nFirst, const std::string& strPart) const {
    const auto messages = m_host.Messages();
    for (size_t i = nFirst; i < messages.size(); ++i) {
        if (messages[i].m_strText.find(strPart) != std::string::npos) {
            return messages[i].m_strText;
        }
    }
    return {};
}

bool SJobRunner::CheckWritten(const std::string& strPath) {
    std::error_code error;
    if (!fs::is_regular_file(strPath, error) || fs::file_size(strPath, error) == 0) {
        Fail(strPath + " was not written");
        return false;
    }
    return true;
}

bool SJobRunner::Open() {
    CQuorinDoc& doc = *m_pDoc;
    if (!doc.OnOpenDocument(m_args.m_strVideo)) {
        return false;  // the document has said why
    }
    doc.PrepareAnalysis();
    m_host.DrainPosted();
    if (doc.m_nState.load() != StatePaused) {
        Fail(m_args.m_strVideo + ": no video could be read from this file");
        return false;
    }
    return true;
}

int SJobRunner::Run() {
    if (!Open()) {
        return 1;
    }
    switch (m_args.m_eCommand) {
        case ECliCommand::Info:
            return RunInfo();
        case ECliCommand::Frame:
            return RunFrame();
        case ECliCommand::Sequence:
            return RunConversion(ID_CONVERT_SEQUENCE);
        case ECliCommand::Avi:
            return RunConversion(ID_CONVERT_AVI);
        case ECliCommand::Average:
            return RunConversion(ID_AVERAGE_SEQUENCE);
        default:
            return 1;
    }
}

int SJobRunner::RunInfo() {
    const CQuorinDoc& doc = *m_pDoc;
    const SBitmapInfoHeader bih = doc.GetFrameHeader();
    const double dRate = doc.m_dFrameRate.load();
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.6g", std::fabs(dRate));
    m_console.Info("width: " + std::to_string(bih.biWidth));
    m_console.Info("height: " + std::to_string(bih.biHeight));
    m_console.Info("frames: " + std::to_string(doc.m_llFrameCount.load()));
    m_console.Info(std::string("rate: ") + rate);
    m_console.Info(std::string("time format: ") + (dRate > 0 ? "frames" : "media time"));
    m_console.Info(std::string("mxf: ") + (doc.m_bMxf.load() ? "yes" : "no"));
    return 0;
}

int SJobRunner::RunFrame() {
    CQuorinDoc& doc = *m_pDoc;
    const int64_t llFrame = m_args.m_llFrame;
    const int64_t llCount = doc.m_llFrameCount.load();
    if (llFrame >= llCount) {
        return Fail(m_args.m_strVideo + " has no frame " + std::to_string(llFrame) +
                    " (frames 0 to " + std::to_string(llCount - 1) + ")");
    }
    const size_t nFirstMessage = m_host.MessageCount();

    // The frame callback posts a frame's position just before it reads the mode: a mode
    // set while it is still inside would catch that frame. The graph holds after a
    // paused frame, so once the posts have gone quiet no callback is in flight.
    auto fnSettled = [&](int64_t llPostsBefore, int64_t llIndex, const char* pszWhat) {
        int64_t llSeen = -1;
        SHeadlessHost::Clock::time_point tSeen{};
        return WaitFor(
            [&] {
                const int64_t llPosts = m_host.PositionPosts();
                if (llPosts <= llPostsBefore || m_host.LastPosition() != llIndex) {
                    return false;
                }
                const auto now = SHeadlessHost::Clock::now();
                if (llPosts != llSeen) {
                    llSeen = llPosts;
                    tSeen = now;
                }
                return now - tSeen >= kSettle;
            },
            pszWhat);
    };
    // The first frame that the build shows.
    if (!fnSettled(0, 0, "opening")) {
        return 1;
    }
    if (llFrame > 0) {
        // A snapshot from a pause takes the next frame that arrives: rest on the one before.
        const int64_t llPosts = m_host.PositionPosts();
        doc.SeekToFrame(llFrame - 1);
        if (!fnSettled(llPosts, llFrame - 1, "seeking in")) {
            return 1;
        }
        doc.OnCommand(ID_CONVERT_FRAME);
    } else {
        // Nothing comes before frame 0: leave the snapshot pending, as a convert-frame
        // whose pause came first does, and let the seek to frame 0 deliver it.
        int32_t nExpected = ModeNone;
        doc.m_nMode.compare_exchange_strong(nExpected, ModeSnapshot);
        doc.SeekToFrame(0);
    }

    const std::string strPrefix = "Processed frame ";
    if (!WaitFor(
            [&] {
                return doc.m_nMode.load() == ModeNone &&
                       !FindMessage(nFirstMessage, strPrefix).empty();
            },
            "writing a frame of")) {
        return 1;
    }
    // A snapshot taken from a running graph has paused it before its message. One taken
    // from a pause (frame 0) sets the graph running again: pause it and let it settle.
    if (doc.m_nState.load() == StateRunning) {
        doc.OnCommand(ID_ANALYSIS_PAUSE);
        if (!WaitFor([&] { return doc.m_nState.load() == StatePaused; }, "pausing")) {
            return 1;
        }
    }
    if (!NoErrorsSince(nFirstMessage) || !CheckWritten(StillName(doc.m_strPathName, llFrame))) {
        return 1;
    }
    return 0;
}

int SJobRunner::RunConversion(int32_t nCommandId) {
    CQuorinDoc& doc = *m_pDoc;
    const size_t nFirstMessage = m_host.MessageCount();
    doc.OnCommand(nCommandId);
    if (doc.m_nState.load() == StateIdle) {
        return 1;  // the build failed and said why
    }

    // The run ends with its message, the mode switched off and the next graph paused on
    // its first frame. A rebuild that fails leaves the document idle instead, and says
    // why; a rebuild still under way (idle too, and slow on a damaged file) has said
    // nothing yet.
    auto fnEnded = [&] {
        if (doc.m_nMode.load() != ModeNone || m_host.MessageCount() == nFirstMessage) {
            return false;
        }
        const int32_t nState = doc.m_nState.load();
        if (nState == StatePaused) {
            return true;
        }
        return nState == StateIdle && !NoErrorsSince(nFirstMessage);
    };
    if (!WaitFor(fnEnded, "converting", true)) {
        return 1;
    }
    // The document reports what failed; what is missing on disk is named here too.
    const bool bClean = doc.m_nState.load() == StatePaused && NoErrorsSince(nFirstMessage);
    bool bWritten = true;
    const SBitmapInfoHeader bih = doc.GetFrameHeader();
    switch (nCommandId) {
        case ID_CONVERT_SEQUENCE: {
            int nFrames = -1;
            const std::string strText = FindMessage(nFirstMessage, "Process finished. ");
            if (std::sscanf(strText.c_str(), "Process finished. %d frames total.", &nFrames) != 1) {
                return bClean ? Fail("the sequence of " + m_args.m_strVideo + " did not finish")
                              : 1;
            }
            int nMissing = 0;
            std::string strFirst;
            for (int i = 0; i < nFrames; ++i) {
                const std::string strStill = StillName(doc.m_strPathName, i);
                std::error_code error;
                if (!fs::is_regular_file(strStill, error) || fs::file_size(strStill, error) == 0) {
                    strFirst = nMissing++ == 0 ? strStill : strFirst;
                }
            }
            if (nMissing > 0) {
                bWritten = false;
                Fail(std::to_string(nMissing) + " of " + std::to_string(nFrames) +
                     " stills were not written, the first: " + strFirst);
            }
            break;
        }
        case ID_CONVERT_AVI:
            if (bClean && FindMessage(nFirstMessage, " frames processed").empty()) {
                return Fail("the AVI conversion of " + m_args.m_strVideo + " did not finish");
            }
            bWritten = CheckWritten(doc.m_strPathName + ".avi");
            break;
        default: {
            if (bClean && FindMessage(nFirstMessage, "Process finished. ").empty()) {
                return Fail("the average of " + m_args.m_strVideo + " did not finish");
            }
            const std::string strIma = doc.m_strTitle + ".ima";
            bWritten = CheckWritten(doc.m_strTitle + ".dim") && CheckWritten(strIma);
            std::error_code error;
            const uintmax_t llWanted =
                12ull * static_cast<uint32_t>(bih.biWidth) * static_cast<uint32_t>(bih.biHeight);
            if (bWritten && fs::file_size(strIma, error) != llWanted) {
                bWritten = false;
                Fail(strIma + " is incomplete");
            }
            break;
        }
    }
    return bClean && bWritten ? 0 : 1;
}
