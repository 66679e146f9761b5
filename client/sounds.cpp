// Playing the wave files with Qt Multimedia.
#include "sounds.h"

#include "program.h"

#include <QFileInfo>
#include <QSettings>
#include <QSoundEffect>
#include <QUrl>

// Plays one sound at a time through a single QSoundEffect and keeps volume and mute in an INI file
// of the user. The constructor loads both values, and each setter stores the new one and passes it
// to the effect if one exists already. PlaySound goes through the shared instance, whose play
// creates the effect at the first sound that is really to be heard.
Sounds& Sounds::instance() {
    static Sounds* sounds = new Sounds; // lives as long as the program
    return *sounds;
}

namespace {

QSettings settings() {
    // QSettings cannot be copied; the object is built directly in the caller's place. In the
    // setters it is a temporary whose destructor writes the change out.
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Zinnow"),
                     QStringLiteral("travk"));
}

} // namespace

Sounds::Sounds() {
    const QSettings stored = settings();
    // The stored value is bounded as well, since the file can hold a number outside 0 to 100.
    volume_ = qBound(0, stored.value(QStringLiteral("sound/volume"), 100).toInt(), 100);
    muted_ = stored.value(QStringLiteral("sound/muted"), false).toBool();
}

void Sounds::setVolume(int percent) {
    volume_ = qBound(0, percent, 100);
    settings().setValue(QStringLiteral("sound/volume"), volume_);
    if (effect_) effect_->setVolume(volume_ / 100.0);
}

void Sounds::setMuted(bool muted) {
    muted_ = muted;
    settings().setValue(QStringLiteral("sound/muted"), muted_);
    if (effect_) effect_->setMuted(muted_);
}

void Sounds::play(const QString& dir, const QString& file) {
    // Sent before the checks, so listeners hear of the sound even when it is silent, muted or
    // missing.
    emit played(file);
    const QString path = dir + QLatin1Char('/') + file;
    if (silent_ || muted_ || !QFileInfo::exists(path)) return;
    if (!effect_) effect_ = new QSoundEffect(this);
    effect_->setVolume(volume_ / 100.0);
    effect_->stop();
    effect_->setSource(QUrl::fromLocalFile(path));
    effect_->play();
}

void PlaySound(const QString& file) {
    Sounds::instance().play(program().ProgramDir, file);
}
