// A conversion run that ends before its end (Stop, another file opened, its mode switched
// off or changed): one rule for the three conversions, the same in every front end.
// - Stills already handed to the writers are completed and kept, each under its name.
// - The AVI file of part of the run is not put in place: its private file is dropped and
//   whatever stood under the final name stays as it was.
// - The average of part of the run is not written.
// The user is told in one message what was kept.
#include <string>

#include "engine/document/CQuorinDoc.h"
#include "engine/run/SRunOutputs.h"

void CQuorinDoc::ReportCutShort(SAnalysisHost* host, SRunOutputs& outputs, int32_t written) {
    SRunResult result;
    result.m_nMode = outputs.m_nMode;
    result.m_nFrames = outputs.m_pSink ? outputs.m_pSink->Frames() : 0;
    result.m_nFilesWritten = written;
    result.m_nFailures = outputs.m_failures.Count();
    result.m_strFailure = outputs.m_failures.Summary();
    std::string text = "Process stopped. ";
    switch (outputs.m_nMode) {
        case ModeSequence:
            text += written == 0   ? std::string("No still was written.")
                    : written == 1 ? std::string("The 1 still written is kept.")
                                   : "The " + std::to_string(written) + " stills written are kept.";
            break;
        case ModeAvi:
            text += outputs.m_pRecord->m_strOutputBase + ".avi was not written.";
            break;
        default:
            text += "No average was written.";
            break;
    }
    if (!result.m_strFailure.empty()) {
        text += " " + result.m_strFailure;
    }
    const EMessageKind kind = result.m_nFailures > 0 ? EMessageKind::Error : EMessageKind::Info;
    SUiLink::NowOrQueue(host, [text, kind, result](SAnalysisHost& ui) {
        ui.MessageBox(text, kind);
        ui.RunEnded(result);
    });
}
