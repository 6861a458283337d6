#pragma once
// The widget classes property panels are built from: the widget library's
// numeric fields, sliders, value editors, small widgets and rollouts, and
// the clickable label of file links.
#include "ui/widgets/tovira_clickable_label.h"
#include "ui/widgets/tovira_enum_slider.h"
#include "ui/widgets/tovira_rollouts.h"
#include "ui/widgets/tovira_slider.h"
#include "ui/widgets/tovira_small_widgets.h"
#include "ui/widgets/tovira_spin_box.h"
#include "ui/widgets/tovira_value_editors.h"
