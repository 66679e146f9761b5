// Playing the wave files with Qt Multimedia.
#include "sounds.h"

#include "program.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

Sounds& Sounds::instance() {
    static Sounds* sounds = new Sounds; // lives as long as the program
    return *sounds;
}

void Sounds::play(const QString& dir, const QString& file) {
    emit played(file);
    const QString path = dir + QLatin1Char('/') + file;
    if (silent_ || !QFileInfo::exists(path)) return;
    if (!effect_) effect_ = new QSoundEffect(this);
    effect_->stop();
    effect_->setSource(QUrl::fromLocalFile(path));
    effect_->play();
}

void PlaySound(const QString& file) {
    Sounds::instance().play(program().ProgramDir, file);
}
