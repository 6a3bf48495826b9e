#include "app/OSKELDiradozApp.h"

START_JUCE_APPLICATION (app::OSKELDiradozApp)
