#pragma once
// An icon of the program's resources, by its file name.
#include <QIcon>
#include <QLatin1String>
#include <QString>

inline QIcon resourceIcon(const char* name) { return QIcon(QStringLiteral(":/res/icons/") + QLatin1String(name)); }
