// SimpleMsgBox on Windows: a modal box with the text, an empty caption and one OK button,
// brought to the foreground.
#include <windows.h>

#include "vexolib.h"

extern "C" int SimpleMsgBox(const char* text) {
    return MessageBoxA(nullptr, text != nullptr ? text : "", "",
                       MB_OK | MB_SETFOREGROUND | MB_TASKMODAL);
}
