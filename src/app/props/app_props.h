#pragma once
// The application-wide property bag: preferences, tool state, the settings of
// the next high-quality render and the one-time warnings already shown.
// Labels are not shown for these properties: their first read records an
// empty one.
#include "app/props/app_props_table.h"
#include "app/props/tovira_props_base.h"

#define APP_PROP_ACCESSORS(T, name, setter, def) TOVIRA_PROP_ACCESSORS(T, name, setter, def, QString())

class AppProps : public ToviraPropsBase {
  Q_OBJECT
  APP_PROPS_TABLE(TOVIRA_PROP_DECLARE)

 public:
  explicit AppProps(QObject* parent) : ToviraPropsBase(parent) {}

  APP_PROPS_TABLE(APP_PROP_ACCESSORS)

 signals:
  APP_PROPS_TABLE(TOVIRA_PROP_SIGNAL)

 private:
  APP_PROPS_TABLE(TOVIRA_PROP_STORAGE)
};
