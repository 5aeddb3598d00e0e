// What the desktop tests share: the toolkit started once per test program, a way to
// let the UI thread work until something holds, PNG reading and screenshots.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

class CMainFrame;
class CQuorinView;
class wxWindow;

// The first top-level window of type T that is open (null when none).
template <class T>
T* OpenWindow() {
    for (wxWindow* pWindow : wxTopLevelWindows) {
        if (auto* pFound = dynamic_cast<T*>(pWindow)) {
            return pFound;
        }
    }
    return nullptr;
}
// Answers the next open window of type T once, from a timer, so also from inside its modal
// loop: answer gets the window.
template <class T>
class SDialogAnswer {
public:
    explicit SDialogAnswer(std::function<void(T&)> answer) {
        m_timer.Bind(wxEVT_TIMER, [this, answer = std::move(answer)](wxTimerEvent&) {
            if (auto* pWindow = OpenWindow<T>(); pWindow && !m_bAnswered) {
                m_bAnswered = true;
                answer(*pWindow);
            }
        });
        m_timer.Start(50);
    }
    bool Answered() const { return m_bAnswered; }

private:
    wxTimer m_timer;
    bool m_bAnswered = false;
};

// The text of a message box (its static texts, joined).
wxString MessageText(wxWindow* pBox);

// Presses OK in the next modal message box (not a confirmation), from inside its modal loop,
// and keeps its text.
class SMessageAnswer {
public:
    SMessageAnswer();
    const wxString& Text() const { return m_text; }

private:
    wxTimer m_timer;
    wxString m_text;
};

// Sends a command event of type and id to the window, as a click would.
void Press(wxWindow* pWindow, wxEventType type, int id);
// A menu command to the main window, as its item would send it.
void Command(CMainFrame* pFrame, int32_t id);
// The document rests paused with no step on its way.
bool AtRest(CMainFrame& frame);
// Runs xdotool with args; false when it failed.
bool Xdotool(const std::vector<std::string>& args);
// Waits for the next modeless message window, takes its text and presses its OK ("" when
// none came).
wxString AnswerMessageWindow();
// A screenshot kept under tag for a person to look at while the test program runs; its path
// is printed.
void KeepScreenshot(const std::string& tag);
// The frame of the test clip the view's picture box holds (-1: none or not a clip frame).
int PictureFrame(const CQuorinView& view);

// A main window of this process with the clip open and resting paused (null when it did
// not get there), its frame index read in full unless bWhileIndexing.
CMainFrame* OpenClipInWindow(const std::string& clip, bool bWhileIndexing = false);

// Serves the UI thread's events until pred holds or timeoutMs passes; returns pred().
bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 20000);
// Serves the UI thread's events for a while.
void PumpFor(int ms);

// The whole screen, top-down RGB rows, read back through ImageMagick's PPM output.
struct SScreen {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};
// dir: a folder for the image file. False when the screen could not be read.
bool Screenshot(const std::string& dir, SScreen& screen);

// What the clipboard holds as target (a type such as "image/png" or "UTF8_STRING"), as
// another program reads it (xclip), written to file; the UI thread serves the request
// meanwhile. False when it could not be read.
bool ReadClipboard(const std::string& target, const std::string& file);

// The whole text of a file ("" when it cannot be read).
std::string ReadAll(const std::string& path);
// Waits, without serving the UI thread, until pred holds or timeoutMs passes.
bool WaitFor(const std::function<bool()>& pred, int timeoutMs);

// A child process, ended and reaped with its owner.
struct SProgram {
    pid_t pid = -1;
    ~SProgram();
};
// The program binary with its trace in log and its settings under home, opening clip when
// one is given; its standard error goes to errors when that is named.
pid_t StartMolvane(const std::string& binary, const std::string& log, const std::string& home,
                   const char* clip, const std::string& errors = "");
// Waits until the program's trace names where its picture box is on the screen.
bool WaitForPictureBox(const std::string& log, int& x, int& y, int& width, int& height);
// Asks the window manager to make the visible window with this exact title active (it then
// takes the pointer and the keys), and waits until it is.
void ActivateWindow(const std::string& title);
// openbox on the test's display, as a desktop has a window manager; false when it is not
// installed (scripts/deps.sh installs it) or did not come up.
bool StartWindowManager(SProgram& manager, const std::string& home);
