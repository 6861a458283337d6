#pragma once
// The start-up splash: an animated frame of a background movie, the logo
// band with the release's version and a progress strip, shown while the
// renderer is being built and closed once the first window is shown.
#include <QFont>
#include <QPixmap>
#include <QSplashScreen>

#include <memory>

class QMovie;

class ToviraSplashScreen : public QSplashScreen {
  Q_OBJECT

 public:
  // No window flags of its own.
  explicit ToviraSplashScreen(const QPixmap& pixmap);
  ~ToviraSplashScreen() override;

  // The start-up splash, shown at once: the background movie "splash.dat"
  // of the application's folder (a GIF; a plain area when it is missing or
  // unreadable), the logo band and progress strip of the resources, bold
  // Verdana of 18 points (the system's sans-serif where Verdana is missing),
  // at the primary screen's pixel ratio. A timer of its own repaints it every
  // 90 ms while it is visible. It deletes itself, the timer and the frame's
  // inputs when closed, as finish() does once the given window is shown.
  static ToviraSplashScreen* showAnimated();
  // Where showAnimated reads the background movie.
  static QString backgroundFile();

 protected:
  // A click does not close it: mouse presses, releases and double clicks
  // end here.
  bool event(QEvent* event) override;

 private:
  struct Frames;
  void paintNextFrame();

  std::unique_ptr<Frames> m_frames;
};

// The next frame of the splash: both movies advance one frame; the
// background (a 1280 x 596 area in the window colour when the movie is not
// valid), the logo below it and the progress frame below that on a 1280 x 720
// picture, the version "major.minor.patch" in white at the bottom right of
// the logo band, 18 pixels from the right and 12 above the band's bottom. The
// result has the device pixel ratio `ratio` and 640 x 360 logical pixels.
QPixmap paintSplashFrame(QMovie* background, QMovie* progress, QPixmap* logo, QFont font, float ratio);
