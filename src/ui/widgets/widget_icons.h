#pragma once
// The widget library's icons (":/res/icons/..."): registered with Qt's
// resource system on the first call, so that widgets and their tests find
// them whatever links the library.
void registerWidgetIcons();
