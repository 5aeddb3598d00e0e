/*
 * Drives the wxWidgets window from inside the test process and runs the real program, a window
 * manager and command-line tools as child processes. Two ways of waiting underlie the rest:
 * PumpUntil serves the toolkit's events between checks, while WaitFor only sleeps, which suits
 * conditions that other processes bring about. Helpers that need this process's own window to
 * react must therefore go through the pumping wait. Children are watched from outside, through the
 * log they write, the X server's properties and screenshots of the root window. Most waits report
 * a timeout in their return value, so the calling test decides whether it is fatal.
 */
#include "tests/gui/support/GuiTestSupport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "app/CMainFrame.h"
#include "engine/document/CQuorinDoc.h"
#include "ui/CQuorinView.h"
#include "ui/SConfirmDialog.h"
#include "ui/SMessageWindow.h"
#include "tests/common/TestClips.h"

// Joins the labels of the direct wxStaticText children in child order, with nothing between them;
// text nested deeper is not found, and a box without labels gives an empty string.
wxString MessageText(wxWindow* pBox) {
    wxString text;
    for (wxWindow* pChild : pBox->GetChildren()) {
        if (auto* pLabel = dynamic_cast<wxStaticText*>(pChild)) {
            text += pLabel->GetLabel();
        }
    }
    return text;
}

SMessageAnswer::SMessageAnswer() {
    // The timer also fires inside a modal dialog's own event loop, so it can answer while the call
    // that opened the dialog is still blocked. Only the first text is kept: once m_text is filled,
    // later dialogs stay open. Confirm dialogs are left for the test to answer.
    m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        for (wxWindow* pWindow : wxTopLevelWindows) {
            auto* pDialog = dynamic_cast<wxDialog*>(pWindow);
            if (pDialog && pDialog->IsModal() && !dynamic_cast<SConfirmDialog*>(pDialog) &&
                m_text.empty()) {
                m_text = MessageText(pDialog);
                pDialog->EndModal(wxID_OK);
            }
        }
    });
    m_timer.Start(50);
}

void Press(wxWindow* pWindow, wxEventType type, int id) {
    wxCommandEvent event(type, id);
    event.SetEventObject(pWindow);
    // ProcessEvent runs the handler before it returns, so the command's immediate effects can be
    // checked right after Press; a handler that opens a modal dialog holds Press until that dialog
    // closes.
    pWindow->GetEventHandler()->ProcessEvent(event);
}

void Command(CMainFrame* pFrame, int32_t id) {
    Press(pFrame, wxEVT_MENU, id);
}

bool AtRest(CMainFrame& frame) {
    const CQuorinDoc& doc = frame.GetDocument();
    return doc.GetState() == StatePaused && doc.GetStepTarget() < 0;
}

bool Xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv) == 0;
}

wxString AnswerMessageWindow() {
    if (!PumpUntil([] { return OpenWindow<SMessageWindow>() != nullptr; }, 60000)) {
        return "";
    }
    auto* pBox = OpenWindow<SMessageWindow>();
    // Read before the press, because OK may destroy the box; pBox is not used after that.
    const wxString text = MessageText(pBox);
    Press(pBox, wxEVT_BUTTON, wxID_OK);
    // Waits until the box is gone, so that a following call does not find the same one again.
    PumpUntil([] { return OpenWindow<SMessageWindow>() == nullptr; }, 5000);
    return text;
}

void KeepScreenshot(const std::string& tag) {
    const std::string dir = MakeTempDir("gui-shot-" + tag);
    SScreen screen;
    if (Screenshot(dir, screen)) {
        std::printf("screenshot %s: %s/screen.ppm\n", tag.c_str(), dir.c_str());
    }
}

int PictureFrame(const CQuorinView& view) {
    if (!view.m_picture.HasPixels()) {
        return -1;
    }
    return DecodeFrameIndex(view.m_picture.Picture());
}

// The predicate is tested before the clock, so a condition that already holds succeeds even with a
// timeout of 0. The deadline is looked at only between rounds: a slow predicate or event handler
// can overrun it.
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void PumpFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The extra second lets the predicate, not the timeout, end the wait.
    PumpUntil([&] { return std::chrono::steady_clock::now() > end; }, ms + 1000);
}

bool Screenshot(const std::string& dir, SScreen& screen) {
    const std::string path = dir + "/screen.ppm";
    if (RunProgram({"import", "-window", "root", "-depth", "8", path}) != 0) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> screen.width >> screen.height >> maxValue;
    // Skips the single whitespace byte after the maximum value, which the extraction leaves
    // unread; otherwise every colour byte would be shifted by one.
    in.get();
    if (magic != "P6" || maxValue != 255) {
        return false;
    }
    screen.rgb.resize(size_t(screen.width) * screen.height * 3);
    in.read(reinterpret_cast<char*>(screen.rgb.data()), std::streamsize(screen.rgb.size()));
    // A file shorter than its header promises sets the stream's fail bit, so a truncated picture
    // counts as a failure.
    return bool(in);
}

bool ReadClipboard(const std::string& target, const std::string& file) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(file.c_str(), "wb", stdout)) {
            _exit(126);
        }
        execlp("xclip", "xclip", "-selection", "clipboard", "-t", target.c_str(), "-o",
               static_cast<char*>(nullptr));
        // _exit skips the exit handlers and stdio buffers copied from the test process, which exit
        // would run and flush a second time.
        _exit(127);
    }
    if (pid < 0) {
        return false;
    }
    // The window owns the clipboard: it answers only while its events are served.
    int status = -1;
    if (!PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20000)) {
        kill(pid, SIGKILL);
        // Collects the killed child so that it does not remain as a zombie.
        waitpid(pid, nullptr, 0);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file that does not exist yet reads as empty, so callers can poll a log before its writer has
// created it.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

SProgram::~SProgram() {
    // Only a positive pid names one process: kill with 0 would signal the test's own process
    // group, and with -1 every process it may signal. A test that has already collected the child
    // sets pid to -1.
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// The environment changes are made in the child alone. A failed fork returns -1, but a failed exec
// shows only as the child's exit status 127. A null clip ends the argument list early, so the
// program starts without a file.
pid_t StartMolvane(const std::string& binary, const std::string& log, const std::string& home,
                   const char* clip, const std::string& errors) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("MOLVANE_TEST_LOG", log.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        if (!errors.empty() && !freopen(errors.c_str(), "w", stderr)) {
            _exit(126);
        }
        execl(binary.c_str(), binary.c_str(), clip, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

void ActivateWindow(const std::string& title) {
    // A window just shown may not be mapped or placed yet, a window of the same title
    // closed just before may still be on screen, and a busy window manager may not have
    // made the window active by the time windowactivate returns: keep asking until only
    // one window has the title and the X server names it as the active window, serving our
    // own events meanwhile.
    auto firstLine = [](const std::string& text) { return text.substr(0, text.find('\n')); };
    std::string windows, active;
    const bool ok = PumpUntil(
        [&] {
            windows.clear();
            active.clear();
            // Accepts exactly one line. "123\n" has its newline at 3, and 3 + 1 is not below the
            // size 4; with "123\n456\n" 4 is below 8, so the search is repeated. The title is used
            // as a regular expression.
            if (RunProgram({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
                           &windows) != 0 ||
                windows.empty() || windows.find('\n') + 1 < windows.size()) {
                return false;
            }
            const std::string window = firstLine(windows);
            RunProgram({"xdotool", "windowactivate", window});
            PumpFor(100);
            return RunProgram({"xdotool", "getactivewindow"}, &active) == 0 &&
                   firstLine(active) == window;
        },
        10000);
    // A failure is only printed, and the test goes on.
    if (!ok) {
        fprintf(stderr, "could not make \"%s\" the active window (windows: %s, active: %s)\n",
                title.c_str(), windows.c_str(), active.c_str());
    }
    PumpFor(300);
}

bool StartWindowManager(SProgram& manager, const std::string& home) {
    if (RunProgram({"sh", "-c", "command -v openbox >/dev/null"}) != 0) {
        return false;
    }
    // The pid is stored in manager at once, so its destructor ends the window manager even when
    // the wait below times out.
    manager.pid = fork();
    if (manager.pid < 0) {
        return false;
    }
    if (manager.pid == 0) {
        setenv("HOME", home.c_str(), 1);
        execlp("openbox", "openbox", static_cast<char*>(nullptr));
        _exit(127);
    }
    return WaitFor(
        [] {
            std::string root;
            RunProgram({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &root);
            // A window manager following EWMH sets this root property once it runs; until then
            // xprop prints no window id.
            return root.find("window id") != std::string::npos;
        },
        10000);
}

bool WaitForPictureBox(const std::string& log, int& x, int& y, int& width, int& height) {
    // The latest place, once it has stood for half a second: the window may be fitted to
    // the video after it first shows.
    auto latest = [&] {
        const std::string text = ReadAll(log);
        const size_t at = text.rfind("picture ");
        // Without a closing newline the count is huge and substr stops at the end of the text. A
        // line caught half written differs at the next poll and restarts the half second.
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    std::string seen;
    auto since = std::chrono::steady_clock::now();
    return WaitFor(
        [&] {
            const std::string now = latest();
            if (now != seen) {
                seen = now;
                since = std::chrono::steady_clock::now();
                return false;
            }
            return !now.empty() &&
                   std::chrono::steady_clock::now() - since > std::chrono::milliseconds(500) &&
                   std::sscanf(now.c_str(), "picture %d %d %d %d", &x, &y, &width, &height) == 4;
        },
        30000);
}

CMainFrame* OpenClipInWindow(const std::string& clip, bool bWhileIndexing) {
    auto* pFrame = new CMainFrame;
    pFrame->Show();
    const CQuorinDoc& doc = pFrame->GetDocument();
    // A refused open skips the wait. Otherwise events are served until the document is paused and,
    // unless bWhileIndexing is set, its index is complete. The caller must destroy the returned
    // frame; on failure it is destroyed here and null is returned.
    if (!pFrame->OpenDocumentFile(clip) || !PumpUntil([&] {
            return doc.GetState() == StatePaused && (bWhileIndexing || !doc.IsIndexing());
        })) {
        ADD_FAILURE() << clip << " did not come to rest: state " << doc.GetState()
                      << (doc.IsIndexing() ? ", indexing, " : ", indexed, ") << doc.GetFrameCount()
                      << " frames";
        pFrame->Destroy();
        return nullptr;
    }
    return pFrame;
}
