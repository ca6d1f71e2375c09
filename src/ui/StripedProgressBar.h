#pragma once

#include <QColor>
#include <QProgressBar>

namespace velarix::ui {

// Determinate bar whose filled part carries diagonal stripes over the given colour.
class StripedProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit StripedProgressBar(const QColor& color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_color;
};

} // namespace velarix::ui
