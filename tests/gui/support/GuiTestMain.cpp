// Starts the toolkit once, runs the tests on the UI thread, and shuts down.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include "tests/common/TestClips.h"

namespace {
class STestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};
}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Settings of the program under test stay in a folder of the test's own.
    setenv("HOME", MakeTempDir("gui-home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    wxApp::SetInstance(new STestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
