// The main game window: board of tiles, alphabet, wheel, scores, the Spin and Guess buttons and
// the menus. Every game decision comes from the server's replies.
#pragma once
#include <QMainWindow>
#include <QPixmap>
#include <QVector>
#include <random>

class CallBack;
class Panel;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;

constexpr int BOARD_COLUMNS = 18;
constexpr int BOARD_ROWS = 4;
constexpr int TILE_W_PX = 30;
constexpr int TILE_H_PX = 40;
constexpr int LETTER_W_PX = 16;
constexpr int LETTER_H_PX = 23;
constexpr int SPIN_TICKS = 10; // the result is shown on the tick after these

class znw : public QMainWindow {
    Q_OBJECT
  public:
    znw();
    ~znw() override;

    CallBack* CBK() const { return CBK_; }
    void setSysopMenuVisible(bool visible);

    void ResetGame();
    void ClearBoard();
    void StartGame(bool newGame);
    // lines: the phrase lines joined by TAB, hidden letters as the code 1.
    void DisplayPuzzle(const QString& category, const QString& lines);
    void ShowLetter(int tile, QChar character);
    bool CanCall(int index) const;
    void CallLetter(int index);
    bool ConfirmQuit();
    // Shows phrase in the hidden tiles when it fits the board (every shown letter in its place,
    // letters not yet called where tiles are hidden); false and the board untouched otherwise.
    bool ShowSolution(const QString& phrase);

    // The state reply without its mark (round, wheel values, step, vowel price, category,
    // lines...), as StartGame takes it.
    void ApplyState(const QString& fields);
    // The guess reply without its mark, for alphabet index.
    void ApplyGuess(int index, const QString& fields);

    // For tests and screenshots: the controls and state.
    int TileCount() const { return int(PLetter_.size()) - 1; }
    Panel* PLetter(int n) const { return PLetter_.value(n); }
    Panel* Letter(int i) const { return Letter_.value(i); }
    Panel* PFrame() const { return PFrame_; }
    Panel* PBack() const { return PBack_; }
    Panel* RoundNumber() const { return RoundNumber_; }
    Panel* RoundScore() const { return RoundScore_; }
    Panel* GameScore() const { return GameScore_; }
    Panel* Pscore() const { return Pscore_; }
    QPushButton* SpinBut() const { return SpinBut_; }
    QPushButton* GuessBut() const { return GuessBut_; }
    QAction* action(const char* name) const;
    QMenu* sysopMenu() const { return mnuSysop_; }
    bool GameActive() const { return GameActive_; }
    bool Spun() const { return Spun_; }
    bool spinning() const { return spinning_; }
    int WheelFrame() const { return WheelFrame_; }
    int VowelPrice() const { return VowelPrice_; }
    double scale() const { return scale_; }
    QLabel* wheel() const { return wheel_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void load();
    void buildMenus();
    void buildSoundMenu();
    // The layout is made at scale 1; place keeps a widget's rectangle at that scale and puts it
    // where the window's present scale has it.
    QRect scaled(const QRect& base) const;
    void place(QWidget* widget, const QRect& base);
    void applyScale();
    void drawWheels();
    bool blockedDuringSpin(QObject* watched, QEvent* event) const;
    void layOutBoard(QWidget* area);
    void layOutAlphabet(QWidget* area);
    void layOutWheel(QWidget* area);
    Panel* makePanel(QWidget* parent, const QString& caption, int leftUnits, int topUnits,
                     int widthUnits, int heightUnits);
    Panel* loadTile(int column, int row, const QString& caption, bool visible);
    void letterMoved(int index);
    void SpinClick();
    void GuessClick();
    void timerTick();
    void finishSpin();
    void cbkEvent(int code, const QString& message);
    void editPuzzles();
    void resetHighScores();

    CallBack* CBK_;
    QWidget* holder_ = nullptr; // the central widget
    QWidget* area_ = nullptr;   // everything of the game, scaled and centred in the holder
    QSize base_;                // area_ at scale 1, the window's smallest
    double scale_ = 1.0;
    bool shownOnce_ = false;
    Panel *RoundLabel_, *RoundNumber_, *RScoreLabel_, *RoundScore_, *GScoreLabel_, *GameScore_;
    Panel *PFrame_, *PBack_, *LFrame_, *Pscore_;
    QVector<Panel*> PLetter_; // 0 is the invisible template
    QVector<Panel*> Letter_;  // 0 is the invisible template
    QLabel* wheel_;
    QVector<QPixmap> wheels_; // the eight frames, drawn once
    QPushButton *SpinBut_, *GuessBut_;
    QTimer* timer1_;
    QMenu *mnuFile_, *mnuView_, *mnuSysop_, *mnuHelp_;

    bool GameActive_ = false;
    bool Spun_ = false;
    bool VowelsNoticeShown_ = false;
    bool BoardDone_ = false;
    qint32 SpinValue_ = 0;
    bool spinReplied_ = false; // this spin's reply has come
    bool spinRefused_ = false; // and the server refused it
    bool spinning_ = false;
    int WheelValues_ = 0, WheelStep_ = 0, VowelPrice_ = 0;
    int WheelFrame_ = 0;
    int SpinTicks_ = 0;
    std::mt19937 random_;
};
