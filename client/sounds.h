// The client's four short sounds, played from the program's directory.
#pragma once
#include <QObject>
#include <QString>

class QSoundEffect;

class Sounds : public QObject {
    Q_OBJECT
  public:
    static Sounds& instance();
    // Plays dir/file; a file that is missing or cannot be played stays silent.
    void play(const QString& dir, const QString& file);
    // Silent: only the played signal (tests and machines without sound).
    void setSilent(bool silent) { silent_ = silent; }

  signals:
    void played(const QString& file);

  private:
    Sounds() = default;
    QSoundEffect* effect_ = nullptr;
    bool silent_ = false;
};

// Plays a wave file of the program's directory through the main window's player.
void PlaySound(const QString& file);
