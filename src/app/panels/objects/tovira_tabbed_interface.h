#pragma once
// The second base of the tabbed object panels: the main window reads the
// current tab of the panel it replaces through it and selects the tab of
// the same text in the next one.
class QTabWidget;

class ToviraTabbedInterface {
 public:
  // The panel's tabs; null for a panel without them.
  virtual QTabWidget* tabWidget() = 0;

 protected:
  ~ToviraTabbedInterface() = default;
};
