#pragma once
// The preferences window: the application preferences and five
// post-processing settings, edited live in both directions. Every user
// action writes its property at once and every change of a property shows
// at once; there is no OK or Cancel, closing only hides the window. The
// interactive-denoiser group offers only the denoisers the machine runs.
#include <QMap>
#include <QString>

#include <memory>

#include "ui/widgets/tovira_dark_dialog.h"

class AppProps;
class PrefsDialog;
class PrefsDialogApplication;
namespace zvdx {
class PostProcessOptionsImpl;
}

class ToviraPrefsDialog : public ToviraDarkDialog {
  Q_OBJECT

 public:
  // Hidden; the form is built, tab 0 selected and the fixed items added.
  // Nothing is bound until bindProperties.
  ToviraPrefsDialog(PrefsDialogApplication* app, AppProps* props, QWidget* parent);
  ~ToviraPrefsDialog() override;

  // Connects every control with its property and links the post-process
  // controls (none without options); once.
  void bindProperties(zvdx::PostProcessOptionsImpl* options);
  // Removes the denoisers the machine lacks from the primary list, then
  // arranges the group once without writing the choice.
  void setDenoiserAvailability(bool optix, bool dlss, bool oidn);
  // Stores the mode (when settled and not shown from the property) and
  // shows the controls that apply to it.
  void applyDenoiserChoice(int mode);
  // The secondary list from the primary choice.
  void updateSecondaryDenoisers();

  PrefsDialog* form() const { return ui.get(); }
  bool isDenoiserReady() const { return denoiserReady; }
  QString denoiserDescription(int mode) const { return denoiserDescriptions.value(mode); }

 public slots:
  void onDropChoice_internal();
  void setDropChoice(int value);

 private:
  void onPrimaryDenoiserChanged();
  void onSecondaryDenoiserChanged();
  void showDenoiserChoice(int mode);
  int composedDenoiserMode() const;

  AppProps* props;
  std::unique_ptr<PrefsDialog> ui;
  PrefsDialogApplication* app;
  bool denoiserReady = false;
  // No AI denoiser at all: the secondary box keeps "Same as Primary".
  bool noAiDenoiser = false;
  QMap<int, QString> denoiserDescriptions;
};
