/*
 * Keeps the installed application in one file-local pointer, null until the setter runs.
 */
#include "app/dialogs/dialogs_application.h"

namespace {
DialogsApplication* g_application = nullptr;
}

DialogsApplication* dialogsApplication() { return g_application; }

void setDialogsApplication(DialogsApplication* application) { g_application = application; }
