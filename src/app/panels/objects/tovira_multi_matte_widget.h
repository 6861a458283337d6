#pragma once
// The panel of a multimatte render element: the choice between object and
// material IDs above one tab per channel (its ID, whether its object list
// includes or excludes, the list and its children switch). Each choice is a
// pair of radio buttons that edits one bool property and follows it back.
#include <QCoreApplication>
#include <QMetaObject>
#include <QWidget>

#include "app/panels/objects/object_panel_observer.h"
#include "app/panels/objects/tovira_tabbed_interface.h"

class QRadioButton;
class QString;
class QTabWidget;
class ToviraApp;
class ToviraObjectListWidget;

namespace zvdx {
class Property;
struct MultiMatteProperties;
}  // namespace zvdx

class ToviraMultiMatteWidget : public QWidget, public ToviraTabbedInterface, public ObjectPanelObserver {
  Q_DECLARE_TR_FUNCTIONS(ToviraMultiMatteWidget)

 public:
  enum Channel { kRed, kGreen, kBlue, kAlpha, kChannelCount };

  // Two buttons for one bool: the first stands for `firstValue`, the second
  // for the other value.
  struct RadioSwitch {
    zvdx::Property* property = nullptr;
    QWidget* container = nullptr;
    QRadioButton* firstButton = nullptr;
    QRadioButton* secondButton = nullptr;
    // Above 0 while the switch writes its property or is checked from it.
    int busy = 0;
    bool firstValue = false;
    QMetaObject::Connection connection;
  };

  ToviraMultiMatteWidget(QWidget* parent, ToviraApp* app, zvdx::MultiMatteProperties* block);
  ~ToviraMultiMatteWidget() override;

  QTabWidget* tabWidget() override { return m_tabs; }
  const RadioSwitch& modeSwitch() const { return m_modeSwitch; }
  const RadioSwitch& channelSwitch(int channel) const { return m_channelSwitches[channel]; }
  ToviraObjectListWidget* channelList(int channel) const { return m_channelLists[channel]; }

 protected:
  void propertiesChanged() override;
  void propertyValueChanged(zvdx::Property& property) override;

 private:
  void buildRadioSwitch(RadioSwitch& radio, zvdx::Property* property, bool firstValue,
                        const QString& firstText, const QString& firstIcon, const QString& secondText,
                        const QString& secondIcon, bool framed);
  void onRadioSwitchToggled(RadioSwitch& radio, bool checked);
  void dropConnections();

  ToviraApp* m_app;
  zvdx::MultiMatteProperties* m_block;
  QTabWidget* m_tabs = nullptr;
  RadioSwitch m_channelSwitches[kChannelCount];
  RadioSwitch m_modeSwitch;
  ToviraObjectListWidget* m_channelLists[kChannelCount] = {};
};
