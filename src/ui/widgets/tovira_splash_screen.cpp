/*
 * Builds each splash picture out of two movies and a logo and swaps it into the splash window on a
 * timer. showAnimated loads the inputs, paints the first picture before the window exists, then
 * hands the inputs to the window so that paintNextFrame goes on from the same movie positions. The
 * movies are not started but stepped once per picture, so the timer alone sets their pace.
 */
#include "ui/widgets/tovira_splash_screen.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QMovie>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "ui/widgets/release_version.h"
#include "ui/widgets/tovira_palette.h"
#include "ui/widgets/widget_icons.h"

namespace {

constexpr int kFrameWidth = 1280;
constexpr int kFrameHeight = 720;
constexpr int kBackgroundHeight = 596;

}  // namespace

QPixmap paintSplashFrame(QMovie* background, QMovie* progress, QPixmap* logo, QFont font, float ratio) {
  background->jumpToNextFrame();
  progress->jumpToNextFrame();
  QPixmap back = background->isValid() ? background->currentPixmap() : QPixmap();
  // The pixmap is tested, not only the movie, so a movie that yields no frame also gets the plain
  // area.
  if (back.isNull()) {
    back = QPixmap(kFrameWidth, kBackgroundHeight);
    back.fill(toviraPalette().color(QPalette::Window));
  }
  const QPixmap strip = progress->currentPixmap();
  const int h1 = back.height(), h2 = logo->height();

  QPixmap frame(kFrameWidth, kFrameHeight);
  frame.fill(toviraPalette().color(QPalette::Window));
  {
    QPainter painter(&frame);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawPixmap(0, 0, back);
    painter.drawPixmap(0, h1, *logo);
    painter.drawPixmap(0, h1 + h2, strip);
    painter.drawText(QRect(0, h1, kFrameWidth - 18, h2 - 12), Qt::AlignRight | Qt::AlignBottom,
                     versionNumberText());
  }
  // Set only now, so that the coordinates above count raw pixels. At a ratio of 1.5 the picture
  // shrinks from 1280 x 720 to 960 x 540 pixels, which show as 640 x 360.
  frame.setDevicePixelRatio(ratio);
  QPixmap scaled =
      frame.scaled(int(640 * ratio), int(360 * ratio), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  scaled.setDevicePixelRatio(ratio);
  return scaled;
}

struct ToviraSplashScreen::Frames {
  QMovie background;
  QMovie progress;
  QPixmap logo;
  QFont font;
  float ratio = 1;
};

ToviraSplashScreen::ToviraSplashScreen(const QPixmap& pixmap) : QSplashScreen(pixmap) {}

// Must stand where Frames is complete, since the unique_ptr deletes it here.
ToviraSplashScreen::~ToviraSplashScreen() = default;

QString ToviraSplashScreen::backgroundFile() {
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("splash.dat"));
}

ToviraSplashScreen* ToviraSplashScreen::showAnimated() {
  registerWidgetIcons();
  auto frames = std::make_unique<Frames>();
  frames->background.setFileName(backgroundFile());
  frames->background.setFormat("gif");
  frames->progress.setFileName(QStringLiteral(":/res/splash_progress.gif"));
  frames->logo = QPixmap(QStringLiteral(":/res/splash_logo.png"));
  frames->font = QFont(QStringLiteral("Verdana"), 18, QFont::Bold);
  frames->font.setStyleHint(QFont::SansSerif);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    frames->ratio = float(screen->devicePixelRatio());

  const QPixmap first =
      paintSplashFrame(&frames->background, &frames->progress, &frames->logo, frames->font, frames->ratio);
  auto* splash = new ToviraSplashScreen(first);
  splash->m_frames = std::move(frames);
  splash->setAttribute(Qt::WA_DeleteOnClose);
  splash->show();
  // Gets the window on screen before the caller goes on with work that may block; user input stays
  // queued.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  auto* timer = new QTimer(splash);
  connect(timer, &QTimer::timeout, splash, &ToviraSplashScreen::paintNextFrame);
  timer->start(90);
  return splash;
}

void ToviraSplashScreen::paintNextFrame() {
  // A splash made by the constructor alone has no frames and keeps its pixmap.
  if (!m_frames || !isVisible()) return;
  setPixmap(paintSplashFrame(&m_frames->background, &m_frames->progress, &m_frames->logo, m_frames->font,
                             m_frames->ratio));
}

bool ToviraSplashScreen::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      // QSplashScreen would hide itself on a press.
      return true;
    default:
      return QSplashScreen::event(event);
  }
}
