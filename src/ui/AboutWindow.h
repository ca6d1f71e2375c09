#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace velarix::ui {

// The modal "Acerca de Velarix" window; a left click on the address calls on_link.
class AboutWindow : public QWidget {
    Q_OBJECT
public:
    AboutWindow(QWidget* master, std::function<void()> on_link);

    QLabel* link_label = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    std::function<void()> m_on_link;
};

} // namespace velarix::ui
