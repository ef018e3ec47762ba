#include "ui/ScratchSettingsScope.h"

#include <QFileInfo>
#include <QSettings>

namespace {

// Qt's settings in the native format are INI files on this platform, in the
// same folder; both are pointed at the same place.
void SetUserSettingsFolder(const QString& folder) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

}  // namespace

QString ScratchSettingsScope::UserSettingsFolder() {
    // Only names the file; nothing is read or written.
    const QSettings probe(QSettings::NativeFormat, QSettings::UserScope,
                          QStringLiteral("ZelvaneProbe"));
    return QFileInfo(probe.fileName()).absolutePath();
}

ScratchSettingsScope::ScratchSettingsScope() : previousFolder(UserSettingsFolder()) {
    if (scratch.isValid()) SetUserSettingsFolder(scratch.path());
}

ScratchSettingsScope::~ScratchSettingsScope() {
    if (scratch.isValid()) SetUserSettingsFolder(previousFolder);
}
