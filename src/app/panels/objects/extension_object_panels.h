#pragma once
// The main window's makers of the scatter, fur and multimatte panels.
class MainWindowBase;

void registerExtensionObjectPanels(MainWindowBase& window);
