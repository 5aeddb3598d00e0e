// Fuzz target: any bytes, taken for a video file, go through the analysis document as
// the programs drive it: open, build, run to the end, one seek, close. Every wait is
// bounded; a hang beyond them is left to the fuzzer's own time limit.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "engine/document/CQuorinDoc.h"

namespace {

// A host without a display: the calling thread is the UI thread, posts only count.
class SFuzzHost : public SAnalysisHost {
public:
    bool IsUiThread() const override { return std::this_thread::get_id() == m_ui; }
    void PostToUi(std::function<void()> fn) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_posted.push_back(std::move(fn));
        }
        Bump(m_nPosts);
    }
    // Runs what was posted so far on the calling (UI) thread.
    void Serve() {
        std::deque<std::function<void()>> posted;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            posted.swap(m_posted);
        }
        for (auto& fn : posted) {
            fn();
        }
    }
    void ClearPicture() override {}
    void ResetDisplay() override {}
    void SetPictureFormat(const SPictureFormat&) override {}
    void SetSliderRange(int32_t) override {}
    void EnableSlider(bool) override {}
    void SetDisplayTimer(uint32_t) override {}
    void ShowFramePixels(const SPicture&) override {}
    void ShowFramePosition(int32_t) override { Bump(m_nPositions); }
    void MessageBox(const std::string&, EMessageKind) override {}

    // Waits until counter passes seen, at most timeout; the counter's value.
    int WaitPast(const std::atomic<int>& counter, int seen, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return counter.load() > seen; });
        return counter.load();
    }

    std::atomic<int> m_nPositions{0};
    std::atomic<int> m_nPosts{0};

private:
    void Bump(std::atomic<int>& counter) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++counter;
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_posted;  // guarded by m_mutex
    const std::thread::id m_ui = std::this_thread::get_id();
};

std::string InputPath() {
    return "/tmp/molvane-fuzz-" + std::to_string(getpid()) + ".bin";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using std::chrono::milliseconds;
    const std::string path = InputPath();
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    } else {
        return 0;
    }
    SFuzzHost host;
    {
        CQuorinDoc doc;
        doc.AttachView(&host);
        // Every input is a new file: keeping its index would only fill the cache folder.
        SOpenOptions options;
        options.m_bKeepIndex = false;
        doc.SetOpenOptions(options);
        // Posted work (completions, frame positions) is served here, as the host's UI
        // thread would.
        int served = 0;
        auto serve = [&] {
            served = host.m_nPosts.load();
            host.Serve();
        };
        if (doc.OnOpenDocument(path)) {
            doc.PrepareAnalysis();
            // The file opens on the document's own thread.
            for (int i = 0; i < 20 && doc.IsBuilding(); ++i) {
                host.WaitPast(host.m_nPosts, served, milliseconds(250));
                serve();
            }
            serve();
            if (doc.GetState() == StatePaused) {
                doc.OnAnalysisStart();
                // Run to the end: the completion of the run pauses it.
                for (int i = 0; i < 20 && doc.GetState() == StateRunning; ++i) {
                    host.WaitPast(host.m_nPosts, served, milliseconds(250));
                    serve();
                }
                const int posts = host.m_nPosts.load();
                doc.SeekToFrame(doc.GetFrameCount() / 2);
                host.WaitPast(host.m_nPosts, posts, milliseconds(500));
                serve();
            }
        }
    }
    // The closed file's threads end before the next input takes its name.
    WaitForClosedSources();
    std::remove(path.c_str());
    return 0;
}
