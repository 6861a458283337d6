#pragma once
// The timeline editor follows the window's editor controls: shot mode, time
// display, snap frames and auto transition.
#include "app/shell/main_window_base.h"

void connectAnimationEditorControls(const MainWindowBase::AnimationEditorControls& controls,
                                    ToviraAnimationEditor* editor);
