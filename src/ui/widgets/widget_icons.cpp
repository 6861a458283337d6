#include "ui/widgets/widget_icons.h"

#include <QtGlobal>

// The linker keeps a static library's resources only when something refers
// to their registration; outside any namespace, as the macro declares the
// registration function where it stands.
static void registerIconResources() { Q_INIT_RESOURCE(icons); }

void registerWidgetIcons() {
  static const bool registered = (registerIconResources(), true);
  (void)registered;
}
