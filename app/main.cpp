#include <cstdio>

#include "app/AppSwitches.h"
#include "app/CQuorinApp.h"

wxIMPLEMENT_APP_NO_MAIN(CQuorinApp);

int main(int argc, char** argv) {
    // --help and --version answer before the toolkit starts, so they work without a display.
    int nExit = 0;
    if (AnswerInfoSwitch(argc, argv, stdout, nExit)) {
        return nExit;
    }
    return wxEntry(argc, argv);
}
