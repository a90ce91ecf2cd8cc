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
    explicit direxistdialogex(QWidget *parent = nullptr);
    ~direxistdialogex() override;

private:
    QScopedPointer<Ui::direxistdialoguex> m_ui;
};
