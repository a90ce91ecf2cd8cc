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
    explicit processexistdialogex(QWidget *parent = nullptr);
    ~processexistdialogex() override;

private:
    QScopedPointer<Ui::processexistdialogue> m_ui;
};
