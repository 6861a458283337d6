#pragma once
// The start screen: the product logo, buttons for a new or an existing
// scene, links to the web resources, the recent files and the sample scenes
// as cards. Whatever opens a scene emits `showSolvane` first, upon which the
// application hides and deletes this window and shows the main window; the
// file commands of the application then open the scene.
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include "app/home/tovira_sample_scene_manager.h"

class QDragEnterEvent;
class QDropEvent;
class QHBoxLayout;
class QScreen;
class QToolButton;
class QVBoxLayout;
class ToviraApp;
class ToviraHomeScreenThumbnail;
class MainWindowServices;

class ToviraHomeWindow : public QMainWindow {
  Q_OBJECT

 public:
  // `screen` may be null: the primary screen.
  ToviraHomeWindow(MainWindowServices* mainWindow, QScreen* screen, ToviraApp* app);
  // The sample-scene manager goes later, and its downloads with it.
  ~ToviraHomeWindow() override;

  // Builds the window; called once after construction, before it is shown.
  void setupUi();

  // The handlers of the buttons, links and cards.
  void onNewFile();
  void onOpenFile();
  void openTutorials();
  void openDocs();
  void openForum();
  void openSupport();
  void openWebSite();
  void selectThumbnail(ToviraHomeScreenThumbnail* card);
  void openSampleScene(ToviraHomeScreenThumbnail* card);
  void onSampleSceneDataUpdated(int index);
  void showSampleSceneError(const QString& text);
  // True when no download runs, else whether the user chose to stop them.
  bool confirmStopDownloads();

  // What the window shows, for the application and its tests.
  ToviraSampleSceneManager* sampleSceneManager() const { return m_manager; }
  const QList<ToviraHomeScreenThumbnail*>& sampleCards() const { return m_sampleCards; }
  QList<ToviraHomeScreenThumbnail*> recentCards() const { return m_recentCards; }
  QWidget* rightArea() const { return m_rightArea; }
  QWidget* leftColumn() const { return m_leftColumn; }
  ToviraHomeScreenThumbnail* selectedCard() const { return m_selectedCard; }

  // The five link buttons' settings in the group "Network" of "solvane.ini",
  // in the order of the buttons.
  static const char* const kLinkSettings[5];

 signals:
  void showSolvane();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void buildLeftColumn();
  void buildRecentFiles();
  void buildSampleScenes();
  void openLink(int which);

  QWidget* m_centralWidget = nullptr;
  QHBoxLayout* m_centralLayout = nullptr;
  QWidget* m_leftColumn = nullptr;
  QVBoxLayout* m_leftLayout = nullptr;
  QWidget* m_rightArea = nullptr;
  QVBoxLayout* m_rightLayout = nullptr;
  ToviraHomeScreenThumbnail* m_selectedCard = nullptr;
  QList<ToviraHomeScreenThumbnail*> m_sampleCards;
  QList<ToviraHomeScreenThumbnail*> m_recentCards;
  MainWindowServices* m_mainWindow;
  QScreen* m_screen;
  ToviraApp* m_app;
  QPointer<ToviraSampleSceneManager> m_manager;
  QString m_linkAddresses[5];
};
