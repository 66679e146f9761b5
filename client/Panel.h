// A 3-D panel: a caption inside an outer bevel, a border and an inner bevel, that reports clicks
// and mouse moves. The board tiles, the alphabet, the scores and the frames are all panels.
#pragma once
#include <QColor>
#include <QWidget>

class Panel : public QWidget {
    Q_OBJECT
  public:
    enum class Bevel { None, Raised, Inset };

    explicit Panel(QWidget* parent = nullptr);

    QString caption() const { return caption_; }
    void setCaption(const QString& caption);
    void setOuterBevel(Bevel bevel);
    void setInnerBevel(Bevel bevel);
    Bevel outerBevel() const { return outer_; }
    Bevel innerBevel() const { return inner_; }
    void setBevelWidth(int px);
    void setBorderWidth(int px);
    // Border width plus twice the bevel width, in pixels: where the inside begins.
    int borderPx() const { return borderWidth_ + 2 * bevelWidth_; }
    void setForeColor(const QColor& color);
    QColor foreColor() const { return fore_; }
    void setBackColor(const QColor& color);
    // Points at scale 1 (bold unless told); the window's scale multiplies them and the caption
    // room.
    void setFontSize(int points, bool bold = true);
    void setFontScale(double scale);
    void setAlignment(Qt::Alignment alignment);
    // Space kept free for the caption at the top (frames), in pixels.
    void setCaptionRoom(int px);

  signals:
    void clicked();
    void mouseMoved();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    void drawBevel(QPainter& painter, QRect& rect, Bevel bevel) const;

    QString caption_;
    Bevel outer_ = Bevel::Raised;
    Bevel inner_ = Bevel::None;
    int bevelWidth_ = 1;
    int borderWidth_ = 0;
    int captionRoom_ = 0; // at scale 1
    double fontPoints_;
    double fontScale_ = 1.0;
    QColor fore_ = Qt::black;
    QColor back_;
    Qt::Alignment alignment_ = Qt::AlignCenter;
};
