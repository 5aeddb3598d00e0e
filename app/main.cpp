#include "CQuorinApp.h"

wxIMPLEMENT_APP(CQuorinApp);
