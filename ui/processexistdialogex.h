#pragma once

#include <QDialog>
#include <QScopedPointer>

namespace Ui {
class processexistdialogue;
}

// Says that the product is running and asks whether to close it and go on.
class processexistdialogex : public QDialog
{
    Q_OBJECT
public:
    // The mode is accepted for symmetry with direxistdialog and has no effect.
    explicit processexistdialogex(QWidget *parent = nullptr, int mode = 0);
    ~processexistdialogex() override;

private:
    QScopedPointer<Ui::processexistdialogue> m_ui;
};
