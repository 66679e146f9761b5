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
    // Percent (0 to 100) and mute, kept in the user's settings.
    int volume() const { return volume_; }
    void setVolume(int percent);
    bool muted() const { return muted_; }
    void setMuted(bool muted);

  signals:
    void played(const QString& file);

  private:
    Sounds();
    QSoundEffect* effect_ = nullptr;
    bool silent_ = false;
    int volume_ = 100;
    bool muted_ = false;
};

// Plays a wave file of the program's directory through the main window's player.
void PlaySound(const QString& file);
