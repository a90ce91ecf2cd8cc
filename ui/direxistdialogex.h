#pragma once

#include <QDialog>
#include <QScopedPointer>

namespace Ui {
class direxistdialoguex;
}

// Says what installing into an existing folder does and asks whether to go on.
class direxistdialogex : public QDialog
{
    Q_OBJECT
public:
    // The mode is accepted for symmetry with direxistdialog and has no effect.
    explicit direxistdialogex(QWidget *parent = nullptr, int mode = 0);
    ~direxistdialogex() override;

private:
    QScopedPointer<Ui::direxistdialoguex> m_ui;
};
