// What a conversion run writes into while it lasts: the one sink of its mode and the tally
// of failed writes. Made at the run's first frame; whoever lets go of it last (the end of
// the run, or a frame still in the callback) completes it: every file is finished under its
// final name, or removed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/run/SRunSink.h"
#include "engine/run/SWriteFailures.h"

class SRunOutputs {
public:
    SRunOutputs(int32_t mode, SRunRecordPtr record, SCompressionChooser chooser);
    ~SRunOutputs();
    SRunOutputs(const SRunOutputs&) = delete;
    SRunOutputs& operator=(const SRunOutputs&) = delete;

    // Completes the sink once; later calls do nothing. Returns the files now complete.
    // bRunEnded as SRunSink::Finish; letting go of outputs whose run did not end is false.
    int32_t Finish(bool bRunEnded = true);

    const int32_t m_nMode;
    const SRunRecordPtr m_pRecord;
    SWriteFailures m_failures;
    std::unique_ptr<SRunSink> m_pSink;  // streaming thread until Finish
    // Outputs let go of before their run ended: told, with the files kept, once they are
    // completed (on the thread that lets go of them last). Set before they are let go.
    std::function<void(SRunOutputs&, int32_t)> m_fnCutShort;

private:
    std::mutex m_finishLock;
    bool m_bFinished = false;  // guarded by m_finishLock
    int32_t m_nWritten = 0;    // guarded by m_finishLock
};
