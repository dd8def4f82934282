#include "ui/message_font.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include <cstring>
#endif

namespace quorin {

int roundHalfEven(double value) {
  // nearbyint rounds in the current mode, which is to nearest, ties to even.
  return static_cast<int>(std::nearbyint(value));
}

int fontSize(const QFont& font) {
  if (font.pointSize() > 0) return font.pointSize();
  return -font.pixelSize();
}

void setFontSize(QFont& font, int size) {
  if (size > 0) {
    font.setPointSize(size);
  } else if (size < 0) {
    font.setPixelSize(-size);
  }
  // Size 0 asks for no particular size: the font keeps the one it has.
}

#ifdef _WIN32
std::optional<MessageFontInfo> querySystemMessageFont() {
  // The structure as it was before the padded-border width was appended; every
  // version of Windows accepts this size.
  constexpr UINT kMetricsSize = 340;
  NONCLIENTMETRICSA metrics{};
  metrics.cbSize = kMetricsSize;
  if (!SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, kMetricsSize, &metrics, 0)) {
    return std::nullopt;
  }
  const LOGFONTA& font = metrics.lfMessageFont;
  MessageFontInfo info;
  info.face.assign(font.lfFaceName, strnlen(font.lfFaceName, LF_FACESIZE));
  info.lfHeight = font.lfHeight;
  return info;
}
#else
namespace {

// The window's captions are sized for Windows' message font, Tahoma or a face
// of its widths; the general face of a Linux desktop (DejaVu Sans on Debian)
// is a good deal wider and cuts them off ("0-10V" in a 47-pixel radio button).
// Debian's fonts-wine ships a face with Tahoma's widths, outside the folders
// that fontconfig searches.
constexpr const char* kDesignFace = "Tahoma";
constexpr const char* kDesignFaceFiles[] = {
    "/usr/share/wine/fonts/tahoma.ttf",
    "/usr/share/wine/fonts/tahomabd.ttf",
};

bool designFaceInstalled() {
  const QString face = QString::fromLatin1(kDesignFace);
  if (QFontDatabase::hasFamily(face)) return true;
  for (const char* file : kDesignFaceFiles) {
    QFontDatabase::addApplicationFont(QString::fromLatin1(file));
  }
  return QFontDatabase::hasFamily(face);
}

}  // namespace

std::optional<MessageFontInfo> querySystemMessageFont() {
  if (QGuiApplication::instance() == nullptr) return std::nullopt;
  const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  MessageFontInfo info;
  // The general font's size, in the face the window was designed for where
  // there is one.
  info.face =
      designFaceInstalled() ? std::string(kDesignFace) : general.family().toLatin1().toStdString();
  if (general.pixelSize() > 0) {
    info.lfHeight = -general.pixelSize();
  } else if (general.pointSizeF() > 0) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
    info.lfHeight = -roundHalfEven(general.pointSizeF() * dpi / 72.0);
  }
  if (info.face.empty() || info.lfHeight == 0) return std::nullopt;
  return info;
}
#endif

void ApplyMessageFont(QFont& font, const std::optional<MessageFontInfo>& message) {
  int size = 0;
  if (message) {
    size = roundHalfEven(message->lfHeight * -0.75);
    font.setFamily(QString::fromLatin1(message->face.c_str()));
  } else {
    size = std::abs(fontSize(font));
    font.setFamily(QStringLiteral("Tahoma"));
  }
  // At 72 pixels per inch a point is a pixel; Qt draws points at the screen's
  // own resolution, which is what the window then shows.
  setFontSize(font, size);
}

}  // namespace quorin
