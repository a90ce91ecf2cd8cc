#pragma once

#include "cframelesswindow.h"

namespace Ui {
class MainWindow;
}

// The installer's window: welcome, installing and finished pages on the
// frameless base, as they look right after start-up.
class MainWindow : public CFramelessWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

protected:
    void paintEvent(QPaintEvent *event) override;

private slots:
    void on_tabWidget_currentChanged(int index);

private:
    void letDecorationsPassPresses();
    void hideTabBars();
    void applyFontSizes();

    Ui::MainWindow *ui;
};
